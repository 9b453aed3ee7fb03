#pragma once
#include <string>

// Typed access to one INI file. The store holds the file name and a count of its failed reads
// (below), nothing of the file: every read and write goes to the file at once, so a value is in
// the file when its setter returns. What a crash and
// concurrent writers leave is what platform/FileReplacement.h says.
//
// Refused writes: a write whose group, key or value holds a line end (CR or LF), or whose key
// holds '=' or begins (after blanks) with '[' or ';', is refused: it returns 0, leaves the file
// as it was and logs one line that names neither the names nor the value. The profile functions
// would write such a key as it is and the file would gain lines, or read it back as another key,
// a header or a comment.
//
// Failed reads: a read of a file that is there but cannot be read (on Windows one that another
// process holds open without read sharing, past the waits of platform::readProfileString; on
// Linux one that the caller may not read, or whose read fails) yields absent, as a missing file,
// group or key does, so the getters keep their results for callers that do not ask. But the store
// counts such reads and logs each, so that a caller whose decision an absent value would change
// can ask failedReads() before and after its reads and, when the count has grown, decide nothing
// on them. A missing file or key is no failed read: it still reads as absent, and is not counted.
//
// Ownership: get() returns a new char[6001], getString() a new std::string, getWChar() a new
// wchar_t[6001]; the caller releases them (arrays with delete[]). Null means absent.
class Properties {
  public:
    static const int FILE_NAME_SIZE = 128;
    static const int READ_BUFFER_SIZE = 6001;

    Properties();
    // A name of FILE_NAME_SIZE characters or more does not fit the store: it then names no file,
    // every read yields absent and every write fails, rather than touching a file whose name
    // was cut.
    explicit Properties(const char* fileName);
    virtual ~Properties();

    char* get(const char* prop);
    char* get(const char* group, const char* prop);
    int set(const char* prop, const char* value);
    int set(const char* group, const char* prop, const char* value);
    int remove(const char* prop);
    int remove(const char* group, const char* prop);
    int removeGroup(const char* group);
    void flush();
    // The reads of this store that failed so far (see above).
    unsigned long failedReads() const;

    int getInt(const std::string* group, const std::string* key, int defaultValue);
    int getLong(const std::string* group, const std::string* key);
    std::string* getString(const std::string* group, const std::string* key);
    std::string* getString(const char* group, const char* key);
    int setString(const std::string* group, const std::string* key, const std::string* value);
    int setInt(const std::string* group, const std::string* key, int value);
    wchar_t* getWChar(const std::string* group, const std::string* key);
    int setWChar(const std::string* group, const std::string* key, const wchar_t* value);

  protected:
    // The reads made for passwords: the same as getString, but the value never reaches the log.
    std::string* getConfidentialString(const std::string* group, const std::string* key);

  private:
    static const char* const MODULE_NAME;

    char* read(const char* group, const char* prop, bool confidential);
    char* request(const std::string* group, const std::string* key, bool confidential);
    std::string* readString(const std::string* group, const std::string* key, bool confidential);

    char fileName[FILE_NAME_SIZE];
    unsigned long failures = 0;
};
