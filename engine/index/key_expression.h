// Key expressions and their compiler.
//
// Language (the text is upper-cased before it is compiled):
//   expression := term { "+" term }        pieces concatenated in order
//   term       := factor | "UPPER" factor  character fields inside become upper-cased parts
//   factor     := "(" expression ")" | field | "SUBSTR(" field "," start "," length ")"
// Tokens: bytes up to 0x20 separate tokens; a name starts with a letter and
// continues with bytes of 0x30 and above, at most 10 in all; any other byte
// is a one-byte token.  UPPER may be nested and written with or without
// parentheses.  SUBSTR skips the byte after the word unseen, reads the field
// name, wants a "," among the 5 bytes after the name, a number (spaces and
// sign allowed, up to 15 bytes), a "," among the 6 bytes after its digits, a
// number, and a ")" among the 6 bytes after its digits.  Reaching the end of
// the text after at least one token ends the expression successfully wherever
// that happens (a trailing "+" or a missing ")" is accepted); text after a
// complete expression that does not go on with "+" is ignored.
//
// The compiled form is at most 16 key-part descriptors (index_format.h).
// Under an integer sort type (3..6) the key is one "N"-converted part of 2 or
// 4 bytes, and the next descriptor slot holds the field's length.
#pragma once

#include <cstdint>

#include "engine/index/index_format.h"

namespace marlix {

struct IndexControlBlock;

// One field of the data file, as the compiler sees it.
struct KeyField {
  char type;        // field type letter
  uint32_t length;  // field length in bytes
  uint32_t offset;  // offset in the record, counted from the byte after the tag byte
};

// Where the compiler finds fields: `find` looks up `name` (0-terminated, up
// to 10 characters, upper case) exactly against the field names and fills
// *field; it returns false when there is no such field.
struct KeyFieldSource {
  const void *context;
  bool (*find)(const void *context, const char *name, KeyField *field);
};

// The compiled form of an expression.
struct CompiledKey {
  uint32_t part_count;
  uint32_t parts[ix::kMaxParts];
  uint32_t key_length;  // sum of the piece lengths, without an enumerator
};

// Compiles `text` (0-terminated, at most 159 characters read) under sort
// function `sort_function` against the fields of `fields`.  The built-in
// compiler's language and codes:
//   MLX_EXPR_END (8541)            no token at all
//   MLX_EXPR_NAME_TOO_LONG (8543)  a name longer than 10 characters
//   MLX_EXPR_BAD_FIELD (8544)      an unknown name, or a token that cannot start a factor
//   MLX_EXPR_TOO_MANY_PARTS (8545) a 17th part, a 17th distinct field, a second part
//                                  under an integer sort type
//   MLX_EXPR_BAD_SUBSTR (8546)     SUBSTR without its "," or ")", start or length below 1,
//                                  or under an integer sort type
//   MLX_EXPR_SUBSTR_RANGE (8547)   start + length - 1 beyond the field
//   MLX_EXPR_MISSING_TOKEN (8548)  another token where ")" must close a parenthesis
//   MLX_BAD_KEY_LENGTH (8523)      a field longer than 64 bytes, or an expression that ends
//                                  before its first part (key length 0)
// Returns 0 with *out filled, or the code (*out is then unspecified).
[[nodiscard]] int32_t CompileKeyExpression(const char *text, uint32_t sort_function, const KeyFieldSource &fields,
                                           CompiledKey *out);

// Calls the key-expression compiler of system variable 21 with the data
// file's control block `dcb`, `icb` (whose header image holds the
// upper-cased text and the sort function) and `key_length`.  Returns
// MLX_NO_KEY_COMPILER (8531) when system variable 21 is 0, else the
// routine's result.  The caller adds the enumerator bytes and checks the
// length (1..64, else 8523).
[[nodiscard]] int32_t CallKeyCompiler(void *dcb, IndexControlBlock *icb, uint32_t *key_length);

}  // namespace marlix
