#include "Services/Capture/DeviceManager.h"

DeviceManager::DeviceManager(QObject* parent) : QObject(parent) {}
