#pragma once
namespace sv {
struct Services;
namespace camerawatch {
// Makes the camera watch over the helper link, wires it to the root and adds the camera page.
void install(Services& s);
}  // namespace camerawatch
}  // namespace sv
