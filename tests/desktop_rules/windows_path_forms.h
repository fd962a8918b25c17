// Drive letters and backslashes are path syntax only on Windows, where the
// window runs; tests written in those forms run in the Windows build alone.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define SKIP_WITHOUT_WINDOWS_PATH_FORMS() static_cast<void>(0)
#else
#define SKIP_WITHOUT_WINDOWS_PATH_FORMS() GTEST_SKIP() << "Windows path forms"
#endif
