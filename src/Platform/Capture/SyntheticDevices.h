#pragma once

#include <QString>

// Test devices for machines without a camera or microphone: with VELMARINTH_SYNTHETIC_DEVICES=1
// a device provider lists a test camera (a live test pattern in several formats) and a test
// microphone (a live 48 kHz sine). They go through the same device monitor as real devices, so
// nothing else knows they are synthetic. Tests may add and remove devices to exercise hot-plug;
// removing a device fails the sources still running for it, as unplugging a real one does.
namespace SyntheticDevices {

inline constexpr const char* cameraID = "synthetic:camera";
inline constexpr const char* microphoneID = "synthetic:microphone";

// True when VELMARINTH_SYNTHETIC_DEVICES is "1".
bool enabled();
// Registers the provider once when enabled; the device monitor calls it.
void registerIfEnabled();

// The default camera's formats (caps text, one structure per format).
QString defaultCameraCaps();
// The default camera's source as gst-launch text (benchmarks compare against it).
QString cameraSourceDescription();

// Plugs in a camera with the given caps (one structure per format); returns its unique id.
QString addCamera(const QString& name, const QString& caps, const QString& uniqueID = {});
// Plugs in a microphone (a live 440 Hz sine at 48 kHz, `volume` its amplitude); returns its unique id.
QString addMicrophone(const QString& name, const QString& uniqueID = {}, double volume = 0.2);
// Unplugs a device (its running sources post an error and deliver nothing more); false when there
// is none of that id.
bool remove(const QString& uniqueID);

} // namespace SyntheticDevices
