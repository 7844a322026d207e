// Tagged numbers.
#include "libpal/value/value2.h"

#include <math.h>

#include "libpal/os/os_panic.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

#define TAG "pal"

static void value2_unsupported(const value2 *v) {
    LOG_ERR(TAG, "unsupport type=%d\n", v ? v->type : -1);
    pl_dump_stack();
}

// The int of a type 22 or 23 value, or null.
static int *value2_int_ref(value2 *v) {
    if (!v) return nullptr;
    if (v->type == VALUE2_INT) return &v->value.i;
    if (v->type == VALUE2_INT_PTR) return v->value.pi;
    return nullptr;
}

// For type 22 the number inside v changes; for type 23 the write goes through the pointer, so the
// program's own variable changes and v stays as it was.
int value2_set_str(value2 *v, const char *text) {
    int *ip = value2_int_ref(v);
    // ip is also null for a type 23 value whose pointer is null, so the logged type can be a
    // supported one.
    if (!ip) {
        LOG_ERR(TAG, "unsupport type=%d\n", v ? v->type : -1);
        return -1;
    }
    *ip = str_atoi(text);
    return 0;
}

int value2_get_str(const value2 *v, char *buf, uint64_t size) {
    int *ip = value2_int_ref((value2 *)v);
    if (!ip || !buf) {
        LOG_ERR(TAG, "unsupport type=%d\n", v ? v->type : -1);
        return -1;
    }
    int r = str_sprintf_s(buf, size, "%d", *ip);
    // The length must stay below size to leave room for the terminator: 12345 gives r = 5 and
    // needs a size of at least 6.
    return (r >= 0 && (uint64_t)r < size) ? 0 : -1;
}

// A double converted with saturation, so that out-of-range values do not wrap:
// NaN and values below the range give the minimum, values above it the maximum.
static uint64_t double_to_u64(double d) {
    if (isnan(d) || d <= 0.0) return 0;
    // The constant is 2^64, which a double holds exactly. UINT64_MAX is not representable and
    // would round up to it, so the test has to be >=, since casting 2^64 itself would be
    // undefined.
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)d;
}

static int64_t double_to_i64(double d) {
    if (isnan(d)) return INT64_MIN;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    // Here the test is a strict <, because -2^63 is both an exact double and a valid int64_t.
    if (d < -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

uint64_t value2_get_u64(const value2 *v) {
    switch (v ? v->type : -1) {
    // Going through int64_t extends the sign: -1 becomes 0xFFFFFFFFFFFFFFFF, the same result that
    // a 64-bit -1 gives.
    case VALUE2_I32: return (uint64_t)(int64_t)v->value.i32;
    case VALUE2_U32: return v->value.u32;
    case VALUE2_I64:
    case VALUE2_U64: return v->value.u64;
    case VALUE2_DOUBLE: return double_to_u64(v->value.d);
    // This equals UINT64_MAX, which a valid value can also give, so the result alone does not
    // reveal an unsupported type.
    default: value2_unsupported(v); return (uint64_t)-1;
    }
}

int64_t value2_get_i64(const value2 *v) {
    switch (v ? v->type : -1) {
    case VALUE2_I32: return v->value.i32;
    case VALUE2_U32: return (int64_t)v->value.u32;
    case VALUE2_I64:
    case VALUE2_U64: return v->value.i64;
    case VALUE2_DOUBLE: return double_to_i64(v->value.d);
    default: value2_unsupported(v); return -1;
    }
}

double value2_get_double(const value2 *v) {
    switch (v ? v->type : -1) {
    case VALUE2_I32: return v->value.i32;
    case VALUE2_U32: return v->value.u32;
    case VALUE2_I64: return (double)v->value.i64;
    case VALUE2_U64: return (double)v->value.u64;
    case VALUE2_DOUBLE: return v->value.d;
    default: value2_unsupported(v); return -1.0;
    }
}

// With type 8, a 5 is stored as -5 and gives 0, while a -5 is stored as 5 and gives -2; -2
// therefore reports the old sign, not a failure. With type 10, a 1 becomes 4294967295.
int value2_minus(value2 *v) {
    switch (v ? v->type : -1) {
    case VALUE2_I32: {
        int neg = v->value.i32 < 0;
        // Unsigned arithmetic: the negation of the minimum stays the minimum.
        v->value.u32 = 0u - v->value.u32;
        return neg ? -2 : 0;
    }
    case VALUE2_I64: {
        int neg = v->value.i64 < 0;
        v->value.u64 = 0u - v->value.u64;
        return neg ? -2 : 0;
    }
    case VALUE2_U32: v->value.u32 = 0u - v->value.u32; return 0;
    case VALUE2_U64: v->value.u64 = 0u - v->value.u64; return 0;
    case VALUE2_DOUBLE: {
        // signbit rather than a comparison with zero, so -0.0 counts as negative; flipping the top
        // bit below then gives +0.0.
        int neg = signbit(v->value.d) != 0;
        v->value.u64 ^= 0x8000000000000000ull;
        return neg ? -2 : 0;
    }
    default: value2_unsupported(v); return -1;
    }
}
