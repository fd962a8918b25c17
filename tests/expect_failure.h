// Failures expected of code under test: the message of what an action
// throws, and an expectation on it.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>

// The message of the Exception the action throws; "" when it throws none.
// An exception of another type leaves the call, failing the test.
template <typename Exception = std::exception, typename Action,
          typename = std::enable_if_t<std::is_invocable_v<Action&>>>
std::string failureOf(Action&& action) {
    try {
        action();
    } catch (const Exception& error) {
        return error.what();
    }
    return "";
}

// Expects the statement to throw an Exception with exactly this message.
#define EXPECT_THROW_MSG(statement, Exception, message) \
    EXPECT_EQ(failureOf<Exception>([&] { statement; }), std::string(message)) << "from: " #statement
