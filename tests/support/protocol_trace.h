#pragma once

#include "db/customer_database.h"
#include "db/pg_book.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <functional>

namespace qh::test {

// The round trips a piece of work costs on a server book's connection, counted from the protocol
// messages libpq itself sent and received there (PQtrace): each time the client's messages are
// followed by the server's is one trip across the network and back.
inline int countRoundTrips(const QByteArray& trace) {
    int trips = 0;
    char last = 0;
    for (const QByteArray& line : trace.split('\n')) {
        // "timestamp\tF\tlength\tType …" (the direction is F or B, the field after the time).
        const QList<QByteArray> fields = line.split('\t');
        char direction = 0;
        for (int i = 0; i < fields.size() && i < 2; ++i) {
            if (fields[i] == "F" || fields[i] == "B")
                direction = fields[i][0];
        }
        if (!direction)
            continue;
        if (direction == 'B' && last == 'F')
            ++trips;
        last = direction;
    }
    return trips;
}

// The round trips work costs on the main connection of the server book db holds; -1 where the
// book is no server's.
inline int roundTripsOf(CustomerDatabase& db, const std::function<void()>& work) {
    auto* book = dynamic_cast<PgBook*>(db.book());
    if (!book)
        return -1;
    std::FILE* file = std::tmpfile();
    if (!file)
        return -1;
    book->traceTo(file);
    work();
    book->traceTo(nullptr);
    std::fflush(file);
    QByteArray text;
    std::rewind(file);
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, qsizetype(n));
    std::fclose(file);
    return countRoundTrips(text);
}

} // namespace qh::test
