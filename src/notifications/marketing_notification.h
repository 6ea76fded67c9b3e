#pragma once
// Marketing notifications: messages described by a dictionary whose "type"
// (1 when absent) picks the kind, 1 to 4 a marketing notification and 5 a
// local one. This build has no notification kinds, so none is made.
//
// Threads: any; the notification made is handed to the controller on the
// core message thread.

#include <memory>

namespace zuza {

class BencodedDict;
class EventNotification;

// The notification the record describes; none for another type or a record
// the kind does not load.
std::shared_ptr<EventNotification> CreateMarketingNotification(const BencodedDict& record);

}  // namespace zuza
