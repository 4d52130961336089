#pragma once

// Whether a VA-API device of this machine decodes HEVC Main in hardware (the recorder then
// writes HEVC, which such a machine plays back cheaply; otherwise H.264). Asked once per run.
namespace HevcDecodeSupport {
bool isHardwareDecodeSupported();
}
