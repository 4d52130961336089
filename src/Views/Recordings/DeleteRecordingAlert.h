#pragma once

#include "Models/Recording.h"

#include <functional>

class SheetHost;

// Asks on `host` whether to delete `recording` and its files: "Cancel" only dismisses,
// "Delete" dismisses and then calls onDelete.
void presentDeleteRecordingAlert(SheetHost* host, const Recording& recording, std::function<void()> onDelete);
