// The base handler's default: a message nobody handles is dropped.
#include <Handler.h>

void BHandler::MessageReceived(BMessage*) {}
