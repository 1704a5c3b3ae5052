#!/usr/bin/perl
# Prints the canonical dump of a data file (see dbf_canonical.py) as Perl's
# XBase module reads it.
use strict;
use warnings;
use XBase;

my $table = XBase->new(name => $ARGV[0], ignorememo => 1) or die XBase->errstr;
my @names = $table->field_names;
my @types = $table->field_types;
my @lengths = $table->field_lengths;
my @decimals = $table->field_decimals;
for my $i (0 .. $#names) {
    printf "FIELD %s %s %d %d\n", uc $names[$i], $types[$i], $lengths[$i], $decimals[$i] // 0;
}
printf "COUNT %d\n", $table->last_record + 1;

sub cell {
    my ($type, $dec, $v) = @_;
    return '' unless defined $v;
    if ($type eq 'C') { $v =~ s/[ \0]+$//; return $v; }
    if ($type eq 'N' || $type eq 'F') {
        $v =~ s/^\s+|\s+$//g;
        return '' if $v eq '';
        return $dec ? sprintf('%.*f', $dec, $v) : sprintf('%d', $v);
    }
    if ($type eq 'D') { $v =~ s/\s+//g; return $v; }
    if ($type eq 'L') { return $v ? 'T' : 'F'; }
    return $v;
}

my (@live, @deleted);
for my $n (0 .. $table->last_record) {
    my ($del, @vals) = $table->get_record($n);
    my @cells = map { cell($types[$_], $decimals[$_] // 0, $vals[$_]) } 0 .. $#names;
    push @{ $del ? \@deleted : \@live }, join('|', @cells);
}
print "L $_\n" for @live;
print "D $_\n" for @deleted;
$table->close;
