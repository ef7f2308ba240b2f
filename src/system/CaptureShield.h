#pragma once
// Windows that show the live camera picture ask to be left out of screen captures while the
// setting "hideCameraFromCapture" is on. Each window counts the camera previews shown in it;
// the first attach shields it, the detach that brings the count to zero lets it be captured
// again. X11 and Wayland offer no way for a window to refuse capture, so the request is kept
// on the window (for the settings page to read) but has no effect there: `effective()` says so.
class QWindow;

namespace sv {

enum class SharingType {
    None = 0,      // contents withheld from other processes
    ReadOnly = 1,  // the ordinary state
};

namespace CaptureShield {

void attach(QWindow* window);
void detach(QWindow* window);
// Makes every registered window follow the setting now; unregistered windows are untouched.
void apply();

// The sharing type last asked for the window (ReadOnly when never set).
SharingType sharingType(const QWindow* window);
// Camera previews registered in the window.
int count(const QWindow* window);
// Whether a withheld window is really kept out of captures on this desktop.
bool effective();

}  // namespace CaptureShield
}  // namespace sv
