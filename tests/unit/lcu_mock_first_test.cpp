// A valid ZOBRIN_MOCK_LCU is answered without the discovery state ever being made; the
// first call that needs discovery makes it. One test in its own process, so that nothing
// else made the state first.
#include <gtest/gtest.h>

#include "lcu/discovery.h"
#include "support/temp_env.h"

namespace zc::lcu {
namespace {

TEST(MockFirst, ValidMockNeverCreatesTheDiscoveryState) {
  ASSERT_FALSE(testing::state_created());
  {
    test::ScopedEnv mock(MOCK_LCU_VAR, "2999:token");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lcu_credentials(), (LcuCredentials{"token", 2999}));
  }
  EXPECT_FALSE(testing::state_created());
  {
    test::ScopedEnv mock(MOCK_LCU_VAR, "not-a-port:token");
    ::testing::internal::CaptureStderr();
    (void)lcu_credentials();  // whatever this machine runs
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), MOCK_LCU_INVALID_LINE);
  }
  EXPECT_TRUE(testing::state_created());
}

}  // namespace
}  // namespace zc::lcu
