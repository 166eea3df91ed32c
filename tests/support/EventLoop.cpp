/*
 * Wraps Qt's event processing for tests: a polling wait that spins the event loop in
 * one-millisecond steps, a message handler placed in front of the previous one, and a default
 * platform choice.
 */
#include "EventLoop.h"

#include <QTest>
#include <QtGlobal>

namespace zentrik::test
{

namespace
{

QtMessageHandler qtHandler = nullptr;

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    // Passes every other message to the handler that qInstallMessageHandler returned.
    qtHandler(type, context, message);
}

} // namespace

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done() is checked before the deadline, so a condition that already holds returns true at
    // once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QTest::qWait(1);
    }
    return true;
}

void FilterQtMessages()
{
    qtHandler = qInstallMessageHandler(FilterMessages);
}

void UseOffscreenPlatformByDefault()
{
    // Set only when the variable is empty, so an explicit choice wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace zentrik::test
