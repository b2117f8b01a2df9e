#pragma once
// TQ_DHCP.ini: the built-in DHCP server's pool and saved assignments, and the
// line-oriented reader and writer of that file.
//
// Disk format: single-byte text. Every line feed written reaches the disk as
// CR LF, so a text ending in "\r\n" is stored as CR CR LF. Reading turns
// CR LF back into LF and takes a line up to its LF; callers trim trailing
// white space, so lines ending in LF, CR LF or CR CR LF read alike. A byte
// reads as the character with the same code. Lines have no length limit.
//
// Sections: a line whose trimmed text is "[" name "]", the name compared
// without regard to case; the same name may occur many times, counted from
// the top starting at 1. An entry line is a trimmed line that starts with an
// ASCII digit, an ASCII letter or one of / \ ? *; empty lines and lines that
// start with anything else are skipped; a line starting with "[" ends the
// section.
//
// Writes: each append opens and closes the file. SaveLeaseTable and
// WriteDefaultConfig replace the whole file at once (a temporary file beside
// it, flushed to disk, renamed over it), so a crash or power loss during a
// save leaves either the old file or the new one, never a part.
//
// Thread rules: one object per process; used by one thread at a time (the
// thread that starts the DHCP server, then only the DHCP receive thread).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "server/dhcp/LeaseTable.h"

namespace tevo {

// Results of ParseMac.
enum MacParseResult : int {
  MAC_OK = 0,
  MAC_BAD_TEXT = -1,  // a character that does not fit where it stands
  MAC_TOO_LONG = -2,  // more bytes than the output holds, and text remains
};

class CIniFile {
 public:
  static constexpr const char kConfigFileName[] = "TQ_DHCP.ini";
  static constexpr const char kLogFileName[] = "TQ_DHCP.log";
  // Names the folder of both files; default: the running program's folder.
  static constexpr const char kFolderVariable[] = "TEVO_CONFIG_DIR";
  // Values longer than this are refused by the loader (the entry is skipped
  // like one with an empty value).
  static constexpr size_t kMaxValueLength = 511;
  // Hardware addresses longer than this many bytes are refused by ParseMac.
  static constexpr size_t kMaxMacBytes = 20;
  // The pool of the default file when the PC has no LAN address.
  static constexpr const char kFallbackAddress[] = "192.168.7.1";

  // Paths in DefaultFolder().
  CIniFile();
  // The folder of TQ_DHCP.ini and of the outside DHCP program: TEVO_CONFIG_DIR
  // when set; else the running program's folder when this user may write
  // there; else (an installed program in a system folder) "tevo" in the
  // user's configuration folder, made when missing. "" when the program's
  // path is unknown.
  static std::string DefaultFolder();
  // The folder for a program in `programFolder`: that folder when this user
  // may write there, else "tevo" in the user's configuration folder (made
  // when missing), else `programFolder` all the same.
  static std::string FolderForProgramIn(const std::string& programFolder);
  // Paths in `folder` (no trailing '/' needed).
  explicit CIniFile(const std::string& folder);
  ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  const std::string& ConfigPath() const { return configPath_; }
  const std::string& LogPath() const { return logPath_; }
  bool IsOpen() const { return open_ != 0; }

  // --- Lines and sections ---

  // 1: open for reading and at the first line (an open file is only
  // rewound); 0: the file cannot be opened.
  int OpenForRead();
  // Always 1; closes the file when this object holds it open.
  int CloseFile();
  // 1: the `occurrence`-th header of `name` was found and the file is open
  // after it; 0: not found or the file cannot be opened (the file is closed).
  int FindSection(std::string_view name, uint16_t occurrence);
  // 1: *entry holds the next entry line of the section, trimmed; 0: the
  // section or the file ended (the file is closed; a following header line
  // is consumed).
  int NextEntry(std::string* entry);
  // 0: *key and *value hold the trimmed texts before and after the first
  // `separator`; 1: there is none, *key and *value unchanged.
  static int SplitEntry(std::string* key, std::string* value, std::string_view text, char separator);
  // Copies `text` into `out` (capacity bytes) NUL-terminated. 0 when it fits;
  // -1 when it is longer than capacity - 1 characters: *out is then "".
  static int ToAnsi(std::string_view text, char* out, size_t capacity);

  // 0: the file exists and is empty; 1: it cannot be opened.
  int ClearFile();
  // Appends "[name]\r\n". 0: done; 1: the file cannot be opened.
  int AppendSection(std::string_view name);
  // Appends `text` unchanged (line feeds become CR LF on disk). 0: done;
  // 1: the file cannot be opened.
  int AppendLine(std::string_view text);

  // --- Pool and assignments ---

  // Loads the pool and the saved assignments into *table (which must be
  // zero), for the PC's LAN address `lanAddress` (0 = none yet) with hardware
  // address `lanMac` (6 bytes, read only when lanAddress is not 0). Writes
  // the default file when there is none, when it holds no usable pool, or
  // when the pool lies on another network than lanAddress; saves the table
  // at once when the file held a pool. 1: there was no file; 0: otherwise.
  int LoadConfig(uint32_t lanAddress, const uint8_t* lanMac, LeaseTable* table);
  // Replaces the file by the table: the pool line and one DHCP_ASSIGN block
  // per entry with a hardware address. 0: saved; 1: the file cannot be
  // written (the old content stays).
  int SaveLeaseTable(const LeaseTable& table);
  // Replaces the file by the default pool line for `address`'s network.
  // 0: written; 1: the file cannot be written (the old content stays).
  int WriteDefaultConfig(uint32_t address);
  // 1: `text` is usable as a pool start (digits and single dots, exactly
  // three dots, not 0.0.0.0 and not 255.255.255.255); 0: not.
  static int IsDottedQuad(std::string_view text);
  // Gives the entry of `address` hardware address `mac` unless the address
  // lies outside the pool or some entry already holds `mac`. Always 0.
  static int AddAssignment(const uint8_t* mac, uint32_t address, LeaseTable* table);
  // Parses a hardware address ("0-1a-2B:3c...": hex bytes of one or two
  // digits, '-' or ':' between them) into `out` (capacity bytes). First
  // zeroes the *count bytes left by the previous call (at most capacity),
  // then sets *count to the number of bytes parsed. Reads at most `length`
  // characters of `text`, stopping early at a NUL.
  static int ParseMac(uint8_t* out, size_t capacity, const char* text, size_t length,
                      uint32_t* count);

 private:
  // Reads the next line of the open file into *line: the bytes up to the next
  // LF, the LF dropped and a CR just before it too. False at end of file; a
  // read error ends the file the same way.
  bool ReadLine(std::string* line);
  // Appends `text` to *out with every LF written as CR LF: the bytes a text
  // written to the file puts on disk.
  static void AppendDiskText(std::string* out, std::string_view text);
  // Opens the file with `mode` ("wb" or "ab"), writes `text` as disk text and
  // closes it. 0: done; 1: it cannot be opened or written.
  int WriteThrough(const char* mode, std::string_view text);
  // Replaces the whole file by `text` (as disk text) at once. 0: replaced;
  // 1: not (the old file stays as it was).
  int ReplaceWhole(std::string_view text);

  std::string configPath_;
  std::string logPath_;
  std::FILE* config_ = nullptr;  // the configuration file while open
  int open_ = 0;
};

}  // namespace tevo
