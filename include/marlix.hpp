// marlix.hpp - the typed C++20 interface over the MARLIX entry point.
//
// Header-only: it calls nothing but MARLIX, so it works with libmarlix.so
// and libmarlix.a alike.  The parts, each in include/marlix/:
//   error.hpp        Error, FieldError, TransactionError, Result<T>
//   engine.hpp       Engine (Init/Exit), EngineOptions, progress callbacks
//   order.hpp        key orders, the numeric and date compare routines
//   field.hpp        Field, Schema, Decimal and the text forms of values
//   record.hpp       Record: typed field access
//   table.hpp        Table (data file and memo file), DataLock
//   index.hpp        Index, KeyRange, IndexLock, reindex()
//   transaction.hpp  InsertTransaction, UpdateTransaction
#pragma once

#include "marlix/engine.hpp"
#include "marlix/error.hpp"
#include "marlix/field.hpp"
#include "marlix/index.hpp"
#include "marlix/order.hpp"
#include "marlix/record.hpp"
#include "marlix/table.hpp"
#include "marlix/transaction.hpp"
