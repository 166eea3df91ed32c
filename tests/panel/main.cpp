// Runs the panel tests inside the application object they exercise.
#include "Application.h"
#include "EventLoop.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    zentrik::test::UseOffscreenPlatformByDefault();
    zentrik::test::FilterQtMessages();
    ::testing::InitGoogleTest(&argc, argv);
    zentrik::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
