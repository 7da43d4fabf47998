// Named integer fields of a message, kept in the order they were first added.
#include <Message.h>

#include <cstring>

// Keeps each field as a name with a list of values and searches by exact name, so adding under a
// known name extends its list and no name occurs twice.
const BMessage::Field* BMessage::FieldNamed(const char* name) const
{
	if (name == nullptr)
		return nullptr;
	for (const Field& field : fFields)
		if (field.name == name)
			return &field;
	return nullptr;
}

status_t BMessage::AddInt32(const char* name, int32 value)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	for (Field& field : fFields) {
		if (field.name == name) {
			field.values.push_back(value);
			return B_OK;
		}
	}
	fFields.push_back({name, {value}});
	return B_OK;
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	const Field* field = FieldNamed(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (index < 0 || static_cast<size_t>(index) >= field->values.size())
		return B_BAD_INDEX;
	if (value != nullptr)
		*value = field->values[static_cast<size_t>(index)];
	return B_OK;
}

int32 BMessage::FindInt32(const char* name, int32 index) const
{
	int32 value = 0;
	// A failed lookup leaves the zero untouched, so a missing entry and a stored 0 look alike
	// here; HasInt32() or the status form tells them apart.
	FindInt32(name, index, &value);
	return value;
}

bool BMessage::HasInt32(const char* name, int32 index) const
{
	return FindInt32(name, index, static_cast<int32*>(nullptr)) == B_OK;
}
