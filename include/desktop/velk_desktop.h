// The window's entry point, for the program entry of the Windows build.
#pragma once

// Windows build only. Opens the main window and runs its
// message loop until the window is closed; returns the quit message's code,
// or 1 when the window cannot be created. No failure leaves it.
int runVelkGuiApp();
