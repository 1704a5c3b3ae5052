// The key-expression tokenizer, parser and built-in compiler.
//
// The parser is a recursive descent over expression / term / factor.  The
// end of the text, met anywhere after the first token, ends the whole
// compile successfully with the parts gathered so far; it travels up the
// recursion as the internal status kEnded.
#include "engine/index/key_expression.h"

#include <cstring>

#include "engine/data/data_control_block.h"
#include "engine/index/builtin_routines.h"
#include "engine/index/index_control_block.h"
#include "engine/index/key_builder.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {

namespace {

constexpr int32_t kEnded = -1;  // end of text reached after a token: stop, success
constexpr uint32_t kMaxNameLength = 10;
constexpr uint32_t kSymbols = 18;  // SUBSTR, UPPER and 16 fields
constexpr uint32_t kSubstrSymbol = 0;
constexpr uint32_t kUpperSymbol = 1;
constexpr uint32_t kNameCommaWindow = 5;  // "," must be among these after the field name
constexpr uint32_t kNumberWindow = 6;     // "," or ")" must be among these after a number
constexpr uint32_t kNumberChars = 15;

enum class TokenKind { kEnd, kName, kChar };

struct Token {
  TokenKind kind;
  char ch;          // kChar: the byte
  uint32_t symbol;  // kName: index in the symbol table
};

struct Symbol {
  char name[kMaxNameLength + 1];
  KeyField field;
};

class Compiler {
 public:
  Compiler(const char *text, uint32_t sort_function, const KeyFieldSource &fields, CompiledKey *out)
      : sort_type_(ix::SortType(sort_function)), fields_(fields), out_(out) {
    // A private copy bounded by the header's 160 bytes: every scan below,
    // the SUBSTR windows included, stops at its terminating 0.
    std::memset(text_, 0, sizeof text_);
    for (uint32_t i = 0; i + 1 < sizeof text_ && text[i] != 0; ++i) text_[i] = text[i];
    std::memcpy(symbols_[kSubstrSymbol].name, "SUBSTR", 7);
    std::memcpy(symbols_[kUpperSymbol].name, "UPPER", 6);
    symbol_count_ = 2;
    *out_ = CompiledKey{};
  }

  int32_t Run() {
    int32_t rc = Expression(nullptr);
    if (rc == kEnded) rc = MLX_OK;
    if (rc != MLX_OK) return rc;
    if (out_->key_length == 0) return MLX_BAD_KEY_LENGTH;
    return MLX_OK;
  }

 private:
  static bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  // Reads the next token.  The end of the text is kEnded once a token was
  // read, MLX_EXPR_END before the first.
  int32_t Next(Token *token) {
    while (Byte(pos_) != 0 && Byte(pos_) <= 0x20) ++pos_;
    const uint8_t c = Byte(pos_);
    if (c == 0) return tokens_ == 0 ? MLX_EXPR_END : kEnded;
    ++tokens_;
    if (!IsLetter(c)) {
      *token = Token{TokenKind::kChar, static_cast<char>(c), 0};
      ++pos_;
      return MLX_OK;
    }
    uint32_t length = 0;
    while (Byte(pos_ + length) >= 0x30) ++length;
    if (length > kMaxNameLength) return MLX_EXPR_NAME_TOO_LONG;
    char name[kMaxNameLength + 1] = {};
    std::memcpy(name, text_ + pos_, length);
    pos_ += length;
    uint32_t symbol = 0;
    int32_t rc = LookUp(name, &symbol);
    if (rc != MLX_OK) return rc;
    *token = Token{TokenKind::kName, 0, symbol};
    return MLX_OK;
  }

  // The symbol of `name`: a function word or a field already met, else a
  // field of the data file, entered now.
  int32_t LookUp(const char *name, uint32_t *symbol) {
    for (uint32_t i = 0; i < symbol_count_; ++i) {
      if (std::strcmp(symbols_[i].name, name) == 0) {
        *symbol = i;
        return MLX_OK;
      }
    }
    KeyField field{};
    if (fields_.find == nullptr || !fields_.find(fields_.context, name, &field)) return MLX_EXPR_BAD_FIELD;
    if (symbol_count_ == kSymbols) return MLX_EXPR_TOO_MANY_PARTS;
    std::memcpy(symbols_[symbol_count_].name, name, kMaxNameLength + 1);
    symbols_[symbol_count_].field = field;
    *symbol = symbol_count_++;
    return MLX_OK;
  }

  uint8_t Byte(uint32_t at) const { return at < sizeof text_ ? static_cast<uint8_t>(text_[at]) : 0; }

  // expression := term { "+" term }.  The token that ends the expression
  // (not "+") is handed back in *lookahead for the caller to judge; the
  // top level (lookahead null) ignores it.
  int32_t Expression(Token *lookahead) {
    int32_t rc = Term();
    if (rc != MLX_OK) return rc;
    for (;;) {
      Token token{};
      rc = Next(&token);
      if (rc != MLX_OK) return rc;
      if (token.kind == TokenKind::kChar && token.ch == '+') {
        rc = Term();
        if (rc != MLX_OK) return rc;
        continue;
      }
      if (lookahead != nullptr) *lookahead = token;
      return MLX_OK;
    }
  }

  // term := factor | UPPER factor
  int32_t Term() {
    Token token{};
    int32_t rc = Next(&token);
    if (rc != MLX_OK) return rc;
    if (token.kind == TokenKind::kName && token.symbol == kUpperSymbol) {
      ++upper_depth_;
      rc = Next(&token);
      if (rc == MLX_OK) rc = Factor(token);
      --upper_depth_;
      return rc;
    }
    return Factor(token);
  }

  // factor := "(" expression ")" | field | SUBSTR(...)
  int32_t Factor(const Token &token) {
    if (token.kind == TokenKind::kChar) {
      if (token.ch != '(') return MLX_EXPR_BAD_FIELD;
      Token closing{};
      int32_t rc = Expression(&closing);
      if (rc != MLX_OK) return rc;
      if (closing.kind != TokenKind::kChar || closing.ch != ')') return MLX_EXPR_MISSING_TOKEN;
      return MLX_OK;
    }
    if (token.symbol == kUpperSymbol) return MLX_EXPR_BAD_FIELD;
    if (token.symbol == kSubstrSymbol) return Substr();
    return AddPart(symbols_[token.symbol].field, false, 1, 0);
  }

  // Finds `wanted` among the `window` bytes from pos_; moves past it.
  int32_t Expect(char wanted, uint32_t window) {
    for (uint32_t i = 0; i < window; ++i) {
      const uint8_t c = Byte(pos_ + i);
      if (c == 0) return kEnded;
      if (c == static_cast<uint8_t>(wanted)) {
        pos_ += i + 1;
        return MLX_OK;
      }
    }
    return MLX_EXPR_BAD_SUBSTR;
  }

  int32_t Number(int32_t *value) {
    uint32_t consumed = 0;
    *value = ParseKeyNumber(text_ + pos_, kNumberChars, &consumed);
    pos_ += consumed;
    return MLX_OK;
  }

  // SUBSTR: the byte after the word is skipped unseen, then
  // field "," start "," length ")" with the separator windows.
  int32_t Substr() {
    if (Byte(pos_) == 0) return kEnded;
    ++pos_;
    Token token{};
    int32_t rc = Next(&token);
    if (rc != MLX_OK) return rc;
    if (token.kind != TokenKind::kName || token.symbol < 2) return MLX_EXPR_BAD_FIELD;
    const KeyField field = symbols_[token.symbol].field;
    int32_t start = 0;
    int32_t length = 0;
    if ((rc = Expect(',', kNameCommaWindow)) != MLX_OK) return rc;
    if ((rc = Number(&start)) != MLX_OK) return rc;
    if ((rc = Expect(',', kNumberWindow)) != MLX_OK) return rc;
    if ((rc = Number(&length)) != MLX_OK) return rc;
    if ((rc = Expect(')', kNumberWindow)) != MLX_OK) return rc;
    if (start < 1 || length < 1) return MLX_EXPR_BAD_SUBSTR;
    return AddPart(field, true, static_cast<uint32_t>(start), static_cast<uint32_t>(length));
  }

  // Compiles one field reference into the next descriptor.
  int32_t AddPart(const KeyField &field, bool substr, uint32_t start, uint32_t length) {
    const bool integer = ix::IsIntegerSort(sort_type_);
    if (integer) {
      if (out_->part_count != 0) return MLX_EXPR_TOO_MANY_PARTS;
      if (substr) return MLX_EXPR_BAD_SUBSTR;
    }
    if (out_->part_count == ix::kMaxParts) return MLX_EXPR_TOO_MANY_PARTS;
    if (field.length > ix::kMaxKeyLength) return MLX_BAD_KEY_LENGTH;
    uint32_t piece = field.length;
    uint32_t offset = field.offset;
    if (substr) {
      if (static_cast<uint64_t>(start) + length - 1 > field.length) return MLX_EXPR_SUBSTR_RANGE;
      piece = length;
      offset += start - 1;
    }
    if (integer) piece = ix::IntegerWidth(sort_type_);
    uint8_t type = static_cast<uint8_t>(field.type);
    if (type == 'C' && upper_depth_ > 0) type = ix::kUpperCharacterType;
    out_->parts[out_->part_count++] = ix::PackKeyPart(type, piece, offset);
    out_->key_length += piece;
    if (integer) out_->parts[1] = field.length;  // the source field's length in characters
    return MLX_OK;
  }

  char text_[ix::kKeyExpSize + 1];
  uint32_t pos_ = 0;
  uint32_t tokens_ = 0;
  uint32_t upper_depth_ = 0;
  uint32_t sort_type_;
  const KeyFieldSource &fields_;
  CompiledKey *out_;
  Symbol symbols_[kSymbols] = {};
  uint32_t symbol_count_ = 0;
};

// Field lookup in an open data file: exact match of the first 10 name bytes.
bool FindDataField(const void *context, const char *name, KeyField *field) {
  const auto *dcb = static_cast<const DataControlBlock *>(context);
  char padded[dbf::kNameSize + 1] = {};
  std::strncpy(padded, name, dbf::kNameCompareSize);
  uint32_t index = 0;
  if (FindField(dcb, padded, &index) != MLX_OK) return false;
  field->type = FieldType(dcb, index);
  field->length = FieldLength(dcb, index);
  field->offset = FieldOffset(dcb, index) - 1;  // counted after the tag byte
  return true;
}

}  // namespace

int32_t CompileKeyExpression(const char *text, uint32_t sort_function, const KeyFieldSource &fields, CompiledKey *out) {
  if (text == nullptr) return MLX_EXPR_END;
  Compiler compiler(text, sort_function, fields, out);
  return compiler.Run();
}

// The routine Init installs in system variable 21.
int32_t MARLIX_CALLBACK BuiltinKeyCompile(void *data_control_block, void *index_control_block, uint32_t *key_length) {
  if (data_control_block == nullptr || index_control_block == nullptr || key_length == nullptr) {
    return MLX_OS_INVALID_PARAMETER;
  }
  auto *icb = static_cast<IndexControlBlock *>(index_control_block);
  KeyFieldSource source{data_control_block, &FindDataField};
  CompiledKey compiled{};
  int32_t rc = CompileKeyExpression(KeyExpression(icb), SortFunction(icb), source, &compiled);
  if (rc != MLX_OK) return rc;
  SetHeaderWord(icb, ix::kPartCountOffset, compiled.part_count);
  for (uint32_t i = 0; i < ix::kMaxParts; ++i) SetHeaderWord(icb, ix::kKeyPartsOffset + 4 * i, compiled.parts[i]);
  *key_length = compiled.key_length;
  return MLX_OK;
}

int32_t CallKeyCompiler(void *dcb, IndexControlBlock *icb, uint32_t *key_length) {
  const uintptr_t routine = SysVar(SYSVAR_KEY_COMPILER);
  if (routine == 0) return MLX_NO_KEY_COMPILER;
  return reinterpret_cast<MarlixKeyCompileFn>(routine)(dcb, icb, key_length);
}

}  // namespace marlix
