#include <gtest/gtest.h>

#include <csignal>

int main (int argc, char** argv)
{
    // A dead web-view child would otherwise kill the test process through a broken pipe.
#if defined(SIGPIPE)
    std::signal (SIGPIPE, SIG_IGN);
#endif
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
