# The plots of docs/PERFORMANCE.md, from the data files report.py writes.
#   gnuplot -e "data='DIR'; out='DIR'; have_start=1; have_scoreboard=1; have_room=1; have_open=1" plots.gp
# A plot whose figures were not measured in the run is left out.
set terminal svg size 640,420 dynamic font "sans,12"
set key top left
set grid
set style data linespoints

set logscale xy
set xlabel "records in the score file"
set format x "10^{%L}"

if (have_start) {
set output out."/start_time.svg"
set title "Instance start over an existing score file"
set ylabel "ms"
plot data."/start.dat" using 1:2 title "sequential ids", \
     "" using 1:3 title "reverse ids", \
     "" using 1:4 title "random ids", \
     100 with lines dashtype 2 linecolor rgb "red" title "target"
}

if (have_scoreboard) {
set output out."/scoreboard_time.svg"
set title "Scoreboard answer"
plot data."/scoreboard.dat" using 1:2 title "sequential ids", \
     "" using 1:3 title "reverse ids", \
     "" using 1:4 title "random ids", \
     60 with lines dashtype 2 linecolor rgb "red" title "target"
}

if (have_room) {
set xlabel "clients"
set output out."/room_throughput.svg"
set title "Commands per second against clients"
set ylabel "commands/s"
plot data."/room.dat" using 1:2 title "slotroom", "" using 1:3 title "echo server, 1 thread", \
     "" using 1:4 title "echo server, as many threads as slotroom's pool"

set output out."/room_p99.svg"
set title "Round trip p99 against clients"
set ylabel "ms"
plot data."/room.dat" using 1:5 title "slotroom", "" using 1:6 title "echo server, 1 thread", \
     "" using 1:7 title "echo server, as many threads as slotroom's pool", \
     20 with lines dashtype 2 linecolor rgb "red" title "target for slotroom"
}

if (have_open) {
set xlabel "players spinning once per 2 s on average, 1,000,000 records"
set output out."/open_rss.svg"
set title "slotroom resident memory against players"
set ylabel "MiB"
plot data."/open.dat" using 1:2 title "slotroom", \
     1000000000/1048576.0 with lines dashtype 2 linecolor rgb "red" title "target at 10,000"

set output out."/open_p99.svg"
set title "Spin latency p99 against players (open loop)"
set ylabel "ms"
plot data."/open.dat" using 1:3 title "slotroom", \
     10 with lines dashtype 2 linecolor rgb "red" title "target at 10,000"
}
