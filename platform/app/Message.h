// A message: a 32-bit code and named fields of 32-bit integers.
#ifndef _MESSAGE_H
#define _MESSAGE_H

#include <SupportDefs.h>

#include <string>
#include <vector>

class BMessage {
  public:
	BMessage() = default;
	explicit BMessage(uint32 code) : what(code) {}

	// The message's code, read and written directly.
	uint32 what = 0;

	// Appends a value to the field `name`, creating the field on first use.
	status_t AddInt32(const char* name, int32 value);

	// Entry `index` of the field `name`: B_OK, or B_NAME_NOT_FOUND / B_BAD_INDEX with *value
	// left as it was.
	status_t FindInt32(const char* name, int32 index, int32* value) const;
	status_t FindInt32(const char* name, int32* value) const { return FindInt32(name, 0, value); }
	// Entry `index` of the field `name`, or 0 when there is none.
	int32 FindInt32(const char* name, int32 index = 0) const;

	bool HasInt32(const char* name, int32 index = 0) const;
	void MakeEmpty() { fFields.clear(); }

  private:
	struct Field {
		std::string name;
		std::vector<int32> values;
	};
	const Field* FieldNamed(const char* name) const;

	std::vector<Field> fFields;
};

#endif
