/*
 * Keeps its own wide text, empty by default, and hands out copies.
 */
#include "common/ZelException.h"

#include <utility>

const char* const ZelException::MODULE_NAME = "Exception";

ZelException::ZelException() : message() {}

ZelException::ZelException(std::wstring message) : message() {
    // The parameter hides the field, hence this->.
    this->message = std::move(message);
}

ZelException::~ZelException() {}

std::wstring ZelException::getMessage() const {
    return message;
}
