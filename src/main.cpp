/*
 * Runs the program through run_app and exits with 0 afterwards.
 */
#include "src/program/run_app.h"

int main() { tvq::run_app(); }
