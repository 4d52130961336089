#include "Services/Post/ProcessingPipeline.h"

ProcessingPipeline::ProcessingPipeline(QObject* parent) : QObject(parent) {}
