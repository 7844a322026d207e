// Tagged number: a value-type code and a 64-bit union holding the number in its
// own width. The number parser produces it; settable shell variables bind to it.
#pragma once

#include <stdint.h>

// Value-type codes used here (shared with the comparators and typed arrays).
#define VALUE2_I32 8      // signed 32-bit
#define VALUE2_U32 10     // unsigned 32-bit
#define VALUE2_I64 12     // signed 64-bit
#define VALUE2_U64 14     // unsigned 64-bit
#define VALUE2_INT 22     // int held in the value
#define VALUE2_INT_PTR 23 // pointer to an int
#define VALUE2_DOUBLE 26  // double

union value2_u {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    double d;
    int i;
    int *pi;
    void *p;  // the pointer word
};

struct value2 {
    int32_t type;
    value2_u value;
};

// Types 22 and 23 only: stores str_atoi of text into the int. 0, or -1 (logged
// "unsupport type=%d\n") for other types or a null pointer.
int value2_set_str(value2 *v, const char *text);
// Types 22 and 23 only: the int as "%d" (strict bounded format). 0 or -1.
int value2_get_str(const value2 *v, char *buf, uint64_t size);

// The number converted (8 sign-extended, 10 zero-extended, 12/14 as they are,
// 26 converted with saturation: NaN and values below the range give the
// minimum, values above it the maximum). Other types: logged with the stack, -1.
uint64_t value2_get_u64(const value2 *v);
int64_t value2_get_i64(const value2 *v);
// 8, 10, 12, 14 converted, 26 as it is; other types logged, -1.0.
double value2_get_double(const value2 *v);

// Negates in place. 8, 12 and 26: -2 when the value was negative before (the
// negation is stored all the same), else 0; 10 and 14: two's complement, 0;
// other types logged, -1.
int value2_minus(value2 *v);
