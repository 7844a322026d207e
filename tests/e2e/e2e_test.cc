// End-to-end tests: run the built qvsh and compare output and exit status.
#include "e2e_util.h"

TEST(E2E, Version) {
    auto r = qv_run({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.0.2.0\n");
}
