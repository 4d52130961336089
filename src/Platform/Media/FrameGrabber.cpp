/*
 * Gets its decoding engine from the media module at construction; opening errors propagate as
 * thrown.
 */
#include "Platform/Media/FrameGrabber.h"

#include "Platform/Media/MediaModule.h"

FrameGrabber::FrameGrabber(const QString& path) : m_engine(MediaModule::get().openFrameGrabber(path)) {}

FrameGrabber::~FrameGrabber() = default;
