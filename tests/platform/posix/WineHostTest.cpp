// No tests here: the native build never runs under Wine (see platform/win32/WineHostTest.cpp).

bool runningUnderWine() {
    return false;
}
