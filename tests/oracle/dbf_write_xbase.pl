#!/usr/bin/perl
# Writes a dBASE III table with Perl's XBase module: C, N, D and L fields,
# three records, the first one deleted.
use strict;
use warnings;
use XBase;

my $table = XBase->create(
    name => $ARGV[0],
    version => 3,
    field_names => [qw(CITY POP FOUNDED CAPITAL AREA)],
    field_types => [qw(C N D L N)],
    field_lengths => [12, 9, 8, 1, 7],
    field_decimals => [0, 0, 0, 0, 1],
) or die XBase->errstr;
$table->set_record(0, 'Ghost Town', 0, '18500101', 0, 1.5) or die $table->errstr;
$table->set_record(1, 'Riverside', 123456, '19011231', 1, 321.4) or die $table->errstr;
$table->set_record(2, 'Hilltop', 42, '20260704', 0, -0.5) or die $table->errstr;
$table->delete_record(0) or die $table->errstr;
$table->close;
