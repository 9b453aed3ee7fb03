#pragma once
#include <string>

// The system's one exception type, carrying a message for the user.
class ZelException {
  public:
    ZelException();
    ZelException(std::wstring message);
    virtual ~ZelException();
    std::wstring getMessage() const;

  private:
    static const char* const MODULE_NAME;
    std::wstring message;
};
