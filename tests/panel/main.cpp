// Runs the panel tests inside the application object they exercise.
#include "Application.h"

#include <gtest/gtest.h>

namespace
{

QtMessageHandler qtHandler = nullptr;

// The offscreen platform warns on every fixed-size window; nothing to learn there.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qtHandler = qInstallMessageHandler(FilterMessages);
    ::testing::InitGoogleTest(&argc, argv);
    zentrik::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
