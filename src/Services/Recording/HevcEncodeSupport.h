#pragma once

#include <QString>
#include <QStringList>

// Whether this machine encodes HEVC in hardware: a VA-API HEVC encoder element is present and
// opens. Only then does the recorder write HEVC; software HEVC costs about twice the CPU of H.264,
// and a machine that merely decodes HEVC in hardware gains nothing from it.
namespace HevcEncodeSupport {

// The encoders asked, best first.
QStringList candidates();
// The first of `factories` that is registered and opens (reaches READY); empty when none does.
// Asked anew on every call.
QString findEncoder(const QStringList& factories = candidates());
// findEncoder(), asked once per run (opening the devices takes a while).
QString hardwareEncoder();

} // namespace HevcEncodeSupport
