/*
 * Checks the message that a ZelException hands out: empty by default, exact for Polish letters,
 * readable through a const reference, and independent of both the caller's edits and the
 * exception's lifetime.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/ZelException.h"

namespace {

TEST(ZelException, MadeWithoutMessageHasEmptyMessage) {
    ZelException error;
    EXPECT_EQ(error.getMessage(), L"");
}

TEST(ZelException, ReturnsPolishMessageExactly) {
    // Spelled with code points so that a source-encoding slip shows up here.
    const std::wstring expected = L"Nie mo\u017Cna utworzy\u0107 pliku.";
    ZelException error(L"Nie można utworzyć pliku.");
    EXPECT_EQ(error.getMessage(), expected);
    // 3+1+5+1+8+1+6 characters, with ż and ć one wchar_t each; their UTF-8 bytes taken singly
    // would give 27.
    EXPECT_EQ(error.getMessage().size(), 25u);
}

TEST(ZelException, ChangingReturnedTextLeavesMessage) {
    ZelException error(L"Nie można zapisać pliku.");
    std::wstring text = error.getMessage();
    text[0] = L'X';
    text += L" dopisek";
    EXPECT_EQ(error.getMessage(), L"Nie można zapisać pliku.");
    EXPECT_EQ(error.getMessage(), error.getMessage());
}

// The fallback, chosen when getMessage() cannot be called on a const T: the specialization below
// then fails substitution and drops out without a compile error.
template <typename T, typename = void>
struct ReadableThroughConst : std::false_type {};
template <typename T>
struct ReadableThroughConst<T, std::void_t<decltype(std::declval<const T&>().getMessage())>>
    : std::true_type {};

// A handler that catches by const reference can read the message.
TEST(ZelException, MessageReadableThroughConstReference) {
    EXPECT_TRUE(ReadableThroughConst<ZelException>::value);
    try {
        throw ZelException(L"Nie można utworzyć pliku.");
    } catch (const ZelException& error) {
        EXPECT_EQ(error.getMessage(), L"Nie można utworzyć pliku.");
    }
}

TEST(ZelException, ReturnedTextOutlivesException) {
    auto error = std::make_unique<ZelException>(L"Nie można utworzyć pliku.");
    std::wstring text = error->getMessage();
    // Destroys the exception before the comparison, so text must hold its own characters.
    error.reset();
    EXPECT_EQ(text, L"Nie można utworzyć pliku.");
}

}  // namespace
