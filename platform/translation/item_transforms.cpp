// The primary item, and the rotation, mirror and crop properties that an ISO media file (AVIF,
// HEIF) associates with one of its image items, read from the meta box's property container
// and associations. Every length is checked against the bytes, so damaged boxes end the
// reading, never overrun it.
#include "translator.h"

#include <cstring>

namespace translation {

namespace {

uint32_t Big16(const unsigned char* at)
{
	return uint32_t{at[0]} << 8 | at[1];
}

uint32_t Big32(const unsigned char* at)
{
	return Big16(at) << 16 | Big16(at + 2);
}

// Calls `visit(type, payload)` for each box laid out one after another in `region`, the type as
// four characters; stops at the first box that runs past the region or is damaged.
template <typename Visit>
void ForEachBox(Span region, Visit visit)
{
	size_t at = 0;
	while (region.size - at >= 8) {
		const unsigned char* box = region.data + at;
		uint64_t size = Big32(box);
		size_t header = 8;
		if (size == 1) {  // a 64-bit size follows the type
			if (region.size - at < 16)
				return;
			size = uint64_t{Big32(box + 8)} << 32 | Big32(box + 12);
			header = 16;
		} else if (size == 0) {  // the box runs to the region's end
			size = region.size - at;
		}
		if (size < header || size > region.size - at)
			return;
		visit(reinterpret_cast<const char*>(box + 4),
			Span{box + header, static_cast<size_t>(size) - header});
		at += static_cast<size_t>(size);
	}
}

bool Is(const char* type, const char* name)
{
	return std::memcmp(type, name, 4) == 0;
}

// The payload of the first box of `name` in `region`; empty when there is none.
Span FirstBox(Span region, const char* name)
{
	Span found{nullptr, 0};
	bool seen = false;
	ForEachBox(region, [&](const char* type, Span payload) {
		if (!seen && Is(type, name)) {
			found = payload;
			seen = true;
		}
	});
	return found;
}

// The transform that a property box stands for, if it is one.
bool AsTransform(const char* type, Span payload, ItemTransform& transform)
{
	if (Is(type, "irot") && payload.size >= 1) {
		transform = {ItemTransform::kRotation, static_cast<uint8_t>(payload.data[0] & 3u)};
		return true;
	}
	if (Is(type, "imir") && payload.size >= 1) {
		transform = {ItemTransform::kMirror, static_cast<uint8_t>(payload.data[0] & 1u)};
		return true;
	}
	if (Is(type, "clap")) {
		// Eight 32-bit numbers; a shorter box keeps zeros, which no picture can be cropped by.
		transform = {ItemTransform::kCrop, 0};
		uint32_t* const terms[] = {&transform.aperture.widthN, &transform.aperture.widthD,
			&transform.aperture.heightN, &transform.aperture.heightD, &transform.aperture.horizOffN,
			&transform.aperture.horizOffD, &transform.aperture.vertOffN,
			&transform.aperture.vertOffD};
		if (payload.size >= 32)
			for (size_t n = 0; n < 8; n++)
				*terms[n] = Big32(payload.data + 4 * n);
		return true;
	}
	return false;
}

}  // namespace

bool ReadPrimaryItem(Span bytes, uint32_t& item)
{
	const Span meta = FirstBox(bytes, "meta");
	if (meta.size < 4)
		return false;
	// A version and flags, then the item's number: 32 bits from version 1, else 16.
	const Span primary = FirstBox({meta.data + 4, meta.size - 4}, "pitm");
	if (primary.size < 6 || (primary.data[0] >= 1 && primary.size < 8))
		return false;
	item = primary.data[0] >= 1 ? Big32(primary.data + 4) : Big16(primary.data + 4);
	return true;
}

bool ReadItemTransforms(Span bytes, uint32_t item, std::vector<ItemTransform>& transforms)
{
	transforms.clear();
	const Span meta = FirstBox(bytes, "meta");
	if (meta.size < 4)
		return false;
	const Span properties = FirstBox({meta.data + 4, meta.size - 4}, "iprp");
	if (properties.data == nullptr)
		return false;
	// The container's boxes, numbered from 1 as the associations count them.
	std::vector<Span> boxes;
	std::vector<const char*> types;
	ForEachBox(FirstBox(properties, "ipco"), [&](const char* type, Span payload) {
		types.push_back(type);
		boxes.push_back(payload);
	});
	bool read = false, damaged = false;
	ForEachBox(properties, [&](const char* type, Span payload) {
		if (!Is(type, "ipma") || damaged)
			return;
		read = true;
		// A version and flags, the count of items, then for each item its number (32 bits
		// from version 1), a count of associations and each one's property number (15 bits
		// when the flags' low bit is set, else 7) behind an "essential" bit.
		if (payload.size < 8) {
			damaged = true;
			return;
		}
		const bool wideItems = payload.data[0] >= 1, wideIndices = (payload.data[3] & 1u) != 0;
		const uint32_t entries = Big32(payload.data + 4);
		size_t at = 8;
		for (uint32_t entry = 0; entry < entries; entry++) {
			const size_t idBytes = wideItems ? 4 : 2;
			if (payload.size - at < idBytes + 1) {
				damaged = true;
				return;
			}
			const uint32_t id = wideItems ? Big32(payload.data + at) : Big16(payload.data + at);
			const unsigned count = payload.data[at + idBytes];
			at += idBytes + 1;
			const size_t indexBytes = wideIndices ? 2 : 1;
			if ((payload.size - at) / indexBytes < count) {
				damaged = true;
				return;
			}
			for (unsigned n = 0; n < count; n++, at += indexBytes) {
				const uint32_t index =
					wideIndices ? Big16(payload.data + at) & 0x7FFFu : payload.data[at] & 0x7Fu;
				ItemTransform transform{};
				if (id == item && index >= 1 && index <= boxes.size()
					&& AsTransform(types[index - 1], boxes[index - 1], transform))
					transforms.push_back(transform);
			}
		}
	});
	if (damaged)
		transforms.clear();
	return read && !damaged;
}

}  // namespace translation
