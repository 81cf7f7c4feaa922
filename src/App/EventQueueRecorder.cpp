/*
 * Sends usage events and the flush start to the given queue, or looks up the shared queue on each
 * call.
 */
#include "App/EventQueueRecorder.h"

namespace wistrel {

void EventQueueRecorder::record(const UsageEvent& event) {
    if (queue_) queue_->record(event);
    else EventQueue::shared().record(event);
}

void EventQueueRecorder::startPeriodicFlush() {
    if (queue_) queue_->startPeriodicFlush();
    else EventQueue::shared().startPeriodicFlush();
}

}  // namespace wistrel
