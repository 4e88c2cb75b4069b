// rotpack list ARCHIVE, rotpack test ARCHIVE
#include <cstdio>

#include "archive/read/lister.h"
#include "base/text_coding.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "os/os.h"
#include "read_command.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {

// A JSON string; bytes that are not UTF-8 become \u00XX, so every line
// parses whatever the names hold.
std::string JsonString(const std::u8string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    uint32_t code = 0;
    const size_t length =
        DecodeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), at, &code);
    if (length > 1) {
      out.append(reinterpret_cast<const char*>(text.data() + at), length);
      at += length;
      continue;
    }
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (length == 1 && c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
    ++at;
  }
  return out + "\"";
}

class ListPrinter final : public ListObserver {
 public:
  ListPrinter(const Options& options, bool print) : options_(options), print_(print) {}

  bool Listed(bool isFolder, const char* path, uint32_t size, bool resolved) override {
    (void)resolved;
    if (isFolder) {
      ++folders_;
    } else {
      ++files_;
      bytes_ += size;
    }
    if (print_) Print(isFolder, os::PathFromLibrary(path), size);
    return !os::Interrupted();
  }
  void Invalid(InvalidReason reason, uint64_t offset) override {
    invalid_ = true;
    why_ = reason;
    where_ = offset;
  }

  uint64_t files_ = 0;
  uint64_t folders_ = 0;
  uint64_t bytes_ = 0;
  bool invalid_ = false;
  InvalidReason why_ = InvalidReason::BadHeader;
  uint64_t where_ = 0;

 private:
  void Print(bool isFolder, const fs::path& path, uint32_t size) {
    const std::u8string generic = path.generic_u8string();
    if (options_.nullEnded) {
      std::string line(reinterpret_cast<const char*>(generic.data()), generic.size());
      if (isFolder) line += '/';
      line += '\0';
      os::WriteStdout(line);
      return;
    }
    if (options_.json) {
      Console::Get().Result(std::string("{\"kind\": \"") + (isFolder ? "folder" : "file") +
                            "\", \"path\": " + JsonString(generic) +
                            ", \"size\": " + std::to_string(isFolder ? 0 : size) + "}");
      return;
    }
    std::string shown = os::Display(fs::path(generic));
    if (isFolder) shown += '/';
    if (options_.longList) {
      char column[24];
      if (isFolder) {
        std::snprintf(column, sizeof column, "%12s  ", "-");
      } else {
        std::snprintf(column, sizeof column, "%12u  ", size);
      }
      shown = column + shown;
    }
    Console::Get().Result(shown);
  }

  const Options& options_;
  const bool print_;
};

// Reads the whole archive through printer; returns an exit code.
int ReadThrough(const Options& options, ListPrinter& printer, const char* label,
                std::string* shownName) {
  Lister lister(printer, nullptr);
  const ArchiveRead read = ReadArchiveThrough(options, label, lister);
  *shownName = read.shownName;
  if (read.invalid) {
    Console::Get().Error(InvalidText(read.shownName, printer.why_, printer.where_));
  }
  // Only an interrupt makes the printer stop the reading.
  if (read.refused) return os::InterruptStatus();
  return read.code;
}

std::string Totals(const ListPrinter& printer) {
  return Count(printer.files_, "file", "files") + " (" + FormatBytes(printer.bytes_) + ") and " +
         Count(printer.folders_, "folder", "folders");
}

}  // namespace

int RunList(const Options& options) {
  ListPrinter printer(options, true);
  std::string shown;
  const int code = ReadThrough(options, printer, "listing", &shown);
  if (code != kExitSuccess) return code;
  if (options.json) {
    if (!Console::Get().Quiet()) {
      Console::Get().Result("{\"kind\": \"summary\", \"files\": " + std::to_string(printer.files_) +
                            ", \"folders\": " + std::to_string(printer.folders_) +
                            ", \"bytes\": " + std::to_string(printer.bytes_) + "}");
    }
  } else if (!options.nullEnded) {
    Console::Get().Info(Totals(printer));
  }
  return kExitSuccess;
}

int RunTest(const Options& options) {
  // With --verbose, each entry as it is checked.
  ListPrinter printer(options, Console::Get().Verbose());
  std::string shown;
  const int code = ReadThrough(options, printer, "testing", &shown);
  if (code != kExitSuccess) return code;
  Console::Get().Info(shown +
                      ": OK: the password opens it and its structure holds: " + Totals(printer) +
                      ". The format carries no checksum, so damage inside a file's bytes "
                      "cannot be seen; 'rotpack verify' compares an archive with its source.");
  return kExitSuccess;
}

}  // namespace rotpack::tool
