// What many tests share: the two ways a Codec is bound (its own rotator, or a
// host's, which gets every call), and the invalid-archive message as the
// POSIX backend writes it to standard error.
#ifndef ROTPACK_TESTS_SUPPORT_ROTATOR_KIND_H
#define ROTPACK_TESTS_SUPPORT_ROTATOR_KIND_H

namespace rotpack::testing {

enum class RotatorKind { Own, Host };
inline constexpr RotatorKind kBothRotators[] = {RotatorKind::Own, RotatorKind::Host};

inline const char* KindName(RotatorKind kind) { return kind == RotatorKind::Own ? "own" : "host"; }

// The message, in UTF-8 with its line end, and its start, which is the same
// in Windows-1252.
inline constexpr char kMessageLine[] = "Datei und/oder Passwort ung\xC3\xBCltig !!!\n";
inline constexpr char kMessageStart[] = "Datei und/oder Passwort ung";

}  // namespace rotpack::testing

#endif
