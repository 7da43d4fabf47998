// Fixed-width integer names and status codes shared by every platform class.
#ifndef _SUPPORT_DEFS_H
#define _SUPPORT_DEFS_H

#include <cstdint>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;

enum : status_t {
	B_OK = 0,
	B_ERROR = -1,
	B_NO_MEMORY = INT32_MIN,
	B_BAD_INDEX = INT32_MIN + 1,
	B_NAME_NOT_FOUND = INT32_MIN + 2,
	B_BAD_VALUE = INT32_MIN + 5,
	B_NO_INIT = INT32_MIN + 13,
};

#endif
