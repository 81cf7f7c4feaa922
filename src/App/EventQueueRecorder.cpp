#include "App/EventQueueRecorder.h"

namespace wistrel {

void EventQueueRecorder::record(const UsageEvent& event) {
    if (queue_) queue_->record(event);
    else EventQueue::shared().record(event);
}

}  // namespace wistrel
