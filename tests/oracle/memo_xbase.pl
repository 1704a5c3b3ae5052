#!/usr/bin/perl
# Memo oracle on Perl's XBase module.  Memo contents travel as one line of
# hexadecimal digits per record (an empty line for an empty memo field).
#
#   memo_xbase.pl read   TABLE.dbf OUT   writes the NOTE memo of every record to OUT
#   memo_xbase.pl write  TABLE.dbf IN    creates TABLE.dbf (dBASE IV, memo file)
#                                        with fields ID C(6) and NOTE M(10), one
#                                        record per line of IN
#   memo_xbase.pl write3 TABLE.dbf IN    the same as a dBASE III table (version 0x83)
#   memo_xbase.pl append TABLE.dbf IN    adds one record per line of IN to an
#                                        existing table
use strict;
use warnings;
use XBase;

my ($mode, $table, $file) = @ARGV;
die "usage: $0 read|write|write3|append TABLE FILE\n" unless defined $file;

sub lines_of {
    my ($path) = @_;
    open(my $in, '<', $path) or die "$path: $!\n";
    my @lines = map { chomp; pack('H*', $_) } <$in>;
    close($in);
    return @lines;
}

sub add_records {
    my ($t, @memos) = @_;
    my $next = $t->last_record + 1;
    for my $memo (@memos) {
        $t->set_record($next, sprintf('%06d', $next), $memo) or die $t->errstr;
        ++$next;
    }
}

if ($mode eq 'read') {
    my $t = XBase->new($table) or die XBase->errstr;
    open(my $out, '>', $file) or die "$file: $!\n";
    for my $i (0 .. $t->last_record) {
        my ($deleted, $id, $note) = $t->get_record($i, 'ID', 'NOTE');
        die $t->errstr unless defined $deleted;
        print $out unpack('H*', defined $note ? $note : ''), "\n";
    }
    close($out);
    $t->close;
} elsif ($mode eq 'write' || $mode eq 'write3') {
    my $t = XBase->create(name => $table, version => ($mode eq 'write3' ? 3 : 0x8B),
                          field_names => ['ID', 'NOTE'], field_types => ['C', 'M'],
                          field_lengths => [6, 10], field_decimals => [0, 0])
        or die XBase->errstr;
    add_records($t, lines_of($file));
    $t->close;
} elsif ($mode eq 'append') {
    my $t = XBase->new($table) or die XBase->errstr;
    add_records($t, lines_of($file));
    $t->close;
} else {
    die "unknown mode $mode\n";
}
