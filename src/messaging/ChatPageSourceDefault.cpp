// Placeholder until the chat-page builder is part of the program: no builder, so
// the chat window logs and ignores chat-page commands. Delete this file in the
// commit that defines CreateChatPageSource() beside the builder.

#include "messaging/ChatPageSource.h"

std::unique_ptr<ChatPageSource> CreateChatPageSource()
{
    return nullptr;
}
