// The main window on a pseudo-terminal, for tests of the panel: a fixture that
// shows it with its error boxes acknowledged, and ways to reach its parts.
#pragma once

#include "DeviceEnd.h"
#include "ErrorBoxes.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <memory>

namespace zentrik::test
{

template <typename T> T* Find(QWidget& form, const char* name)
{
    return form.findChild<T*>(QString::fromLatin1(name));
}

// Counts the ticks of a window's Timer1.
class TickCounter
{
public:
    explicit TickCounter(QWidget& form);
    int Count() const { return *count_; }
    bool WaitFor(int ticks) const;

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

// The window shown on its own device end; a test ends with no error box shown.
class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ErrorBoxes boxes;
    DeviceEnd pty;
    std::unique_ptr<TForm1> form;
};

} // namespace zentrik::test
