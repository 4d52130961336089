/*
 * Finds out, once per run, whether any DRM render node can decode HEVC Main through VA-API.
 * isHardwareDecodeSupported lists the /dev/dri/renderD* nodes in name order and asks
 * deviceDecodesHevcMain about each one until a node says yes. That helper opens the node,
 * initializes a VA display on it and looks for the VLD entrypoint of the HEVC Main profile. Any
 * step that fails counts as no.
 */
#include "Services/Recording/HevcDecodeSupport.h"

#include <QDir>
#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>
#include <algorithm>
#include <vector>

namespace HevcDecodeSupport {

namespace {
bool deviceDecodesHevcMain(const QString& node)
{
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool supported = false;
    if (VADisplay display = vaGetDisplayDRM(fd)) {
        // Null callbacks mute libva's error and info messages for this display during the probe.
        vaSetErrorCallback(display, nullptr, nullptr);
        vaSetInfoCallback(display, nullptr, nullptr);
        int major = 0;
        int minor = 0;
        if (vaInitialize(display, &major, &minor) == VA_STATUS_SUCCESS) {
            // The vector gets at least one slot, so its storage is never empty even if the driver
            // reports no maximum.
            std::vector<VAEntrypoint> entrypoints(size_t(std::max(vaMaxNumEntrypoints(display), 1)));
            int count = 0;
            if (vaQueryConfigEntrypoints(display, VAProfileHEVCMain, entrypoints.data(), &count) == VA_STATUS_SUCCESS)
                for (int i = 0; i < count && !supported; ++i)
                    supported = entrypoints[size_t(i)] == VAEntrypointVLD;
            vaTerminate(display);
        }
    }
    ::close(fd);
    return supported;
}
} // namespace

bool isHardwareDecodeSupported()
{
    // The devices do not change while the app runs; opening them takes a while.
    static const bool supported = [] {
        const QDir dri(QStringLiteral("/dev/dri"));
        for (const QString& name : dri.entryList({QStringLiteral("renderD*")}, QDir::System, QDir::Name))
            if (deviceDecodesHevcMain(dri.filePath(name)))
                return true;
        return false;
    }();
    return supported;
}

} // namespace HevcDecodeSupport
