#include "src/lib/run_app.h"

int main() { tvq::run_app(); }
