#pragma once

class ApplicationProperties;

// Where the settings files and per-user folders are. The two settings objects are made once per
// process and never released.
class Settings {
  public:
    // The settings object over TavloManager.ini in the current directory. Never null.
    static ApplicationProperties* getProp();
    // The settings object over userPrefs.ini in the Tavlo folder of the application-data folder.
    static ApplicationProperties* getUserProp();
    // New 260-byte buffers, released by the caller with delete[].
    static char* getPinFile();
    static char* getSmsDir();
    static char* getApplicationDataDir();
    static char* currentDirectory();

  private:
    static const char* const MODULE_NAME;
    static ApplicationProperties* prop;
    static ApplicationProperties* userProp;
};
