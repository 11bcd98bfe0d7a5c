#pragma once
// The log capture is a shared test helper now (engines' tests use it too).
#include "testing/log_capture.h"
