// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_MESSAGE_H
#define NERIVO_OFXS_MESSAGE_H

namespace OFX {
namespace Message {

// Names the kinds of message for the user and the possible replies, where a failure is distinct
// from a no.
enum MessageTypeEnum {
    eMessageFatal,
    eMessageError,
    eMessageMessage,
    eMessageWarning,
    eMessageLog,
    eMessageQuestion
};

enum MessageReplyEnum { eMessageReplyOK, eMessageReplyYes, eMessageReplyNo, eMessageReplyFailed };

} // namespace Message
} // namespace OFX

#endif
