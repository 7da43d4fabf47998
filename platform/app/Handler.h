// An object that messages can be handed to: the common base of loopers and views.
#ifndef _HANDLER_H
#define _HANDLER_H

#include <Message.h>

class BHandler {
  public:
	BHandler() = default;
	virtual ~BHandler() = default;

	BHandler(const BHandler&) = delete;
	BHandler& operator=(const BHandler&) = delete;

	// Handles a message that reached this handler; the base ignores it.
	virtual void MessageReceived(BMessage* message);
};

#endif
