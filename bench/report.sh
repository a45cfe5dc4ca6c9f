#!/usr/bin/env bash
# Writes the bench report: REPORT/index.md with SVG plots made by gnuplot from
# the samples sorvi-bench left there (samples-ARCH.txt), and prints its path.
# Per command, Sorvi's latency distribution over the floor's as empirical
# distribution curves; auth time and peak memory against the block's size,
# beside check's, which writes the same answer into the same block.
# Usage: bench/report.sh REPORT   (bench/run.sh calls it)
set -euo pipefail
report=$1
data=$report/data
mkdir -p "$data"
words=(check valid hello auth)
md=$report/index.md

# One sorted series per line of the plot: value, then its cumulative share.
ecdf() {  # FILE SECTION LABEL WHO
  awk -v s="$2" -v l="$3" -v w="$4" '$1 == s && $2 == l && $3 == w { print $4 }' "$1" |
    sort -g | awk '{ v[NR] = $1 } END { for (i = 1; i <= NR; i++) print v[i], i / NR }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

{
  echo "# Sorvi bench report"
  echo
  echo "Made by \`./dev.sh bench\` on $(date -u '+%Y-%m-%d %H:%M UTC'): the packaged Sorvi.exe against"
  echo "the plainly built floor (\`-O2 -static\`), alternated run by run. A curve further"
  echo "left is faster; the distance between the two curves is Sorvi's own cost."
} >"$md"

for arch in x64 x86; do
  samples=$report/samples-$arch.txt
  [ -s "$samples" ] || continue

  plots=()
  for word in "${words[@]}"; do
    for who in sorvi floor; do ecdf "$samples" latency "$word" "$who" >"$data/$arch-$word-$who.dat"; done
    plots+=("set title '$word'; plot '$data/$arch-$word-sorvi.dat' using 1:2 with steps lw 2 title 'Sorvi', \
'$data/$arch-$word-floor.dat' using 1:2 with steps lw 2 title 'floor'")
  done
  gnuplot <<EOF
set terminal svg size 900,640 dynamic font 'sans,11'
set output '$report/latency-$arch.svg'
set multiplot layout 2,2 title 'request latency, $arch: share of runs done within x ms'
set xlabel 'ms'
set ylabel 'share of runs'
set yrange [0:1]
set key bottom right
set grid
$(printf '%s\n' "${plots[@]}")
unset multiplot
EOF

  # The start-up run has no block sizes.
  blocks=0
  grep -q '^block_ms ' "$samples" && blocks=1
  if [ "$blocks" = 1 ]; then
    # Median time and peak of auth and check at each block size.
    for who in auth check; do
      awk -v w="$who" '$1 == "block_ms" && $3 == w { print $2, $4 }' "$samples" | sort -g -k1,1 -k2,2 |
        awk '{ v[$1] = v[$1] " " $2; n[$1]++ } END { for (k in v) { split(substr(v[k], 2), x, " ");
          m = n[k]; print k, (m % 2 ? x[(m + 1) / 2] : (x[m / 2] + x[m / 2 + 1]) / 2) } }' |
        sort -g >"$data/$arch-$who-ms.dat"
      awk -v w="$who" '$1 == "block_peak" && $3 == w { print $2, $4 }' "$samples" | sort -g \
        >"$data/$arch-$who-peak.dat"
    done
    gnuplot <<EOF
set terminal svg size 900,640 dynamic font 'sans,11'
set output '$report/auth-$arch.svg'
set multiplot layout 2,1 title 'auth with a 32-byte input beside check, $arch, against the block size'
set logscale x 2
set xlabel 'block KiB'
set grid
set key top left
set yrange [0:*]
set ylabel 'median ms'
plot '$data/$arch-auth-ms.dat' using 1:2 with linespoints pt 7 lw 2 title 'auth', \
     '$data/$arch-check-ms.dat' using 1:2 with linespoints pt 7 lw 2 title 'check'
set ylabel 'peak working set, KiB'
plot '$data/$arch-auth-peak.dat' using 1:2 with linespoints pt 7 lw 2 title 'auth', \
     '$data/$arch-check-peak.dat' using 1:2 with linespoints pt 7 lw 2 title 'check'
unset multiplot
EOF
  fi

  {
    echo
    echo "## $arch"
    echo
    echo "| command | Sorvi median ms | floor median ms | ratio of medians |"
    echo "|---|---:|---:|---:|"
    for word in "${words[@]}"; do
      s=$(cut -d' ' -f1 "$data/$arch-$word-sorvi.dat" | median)
      f=$(cut -d' ' -f1 "$data/$arch-$word-floor.dat" | median)
      awk -v w="$word" -v s="$s" -v f="$f" 'BEGIN { printf "| %s | %.1f | %.1f | %.3f |\n", w, s, f, s / f }'
    done
    echo
    echo "The paired ratios with their intervals are in the figures below."
    echo
    echo "![request latency, $arch](latency-$arch.svg)"
    if [ "$blocks" = 1 ]; then
      echo
      echo "![auth against block size, $arch](auth-$arch.svg)"
      echo
      echo "| block KiB | auth ms | check ms | auth peak KiB | check peak KiB |"
      echo "|---:|---:|---:|---:|---:|"
      paste -d' ' "$data/$arch-auth-ms.dat" "$data/$arch-check-ms.dat" "$data/$arch-auth-peak.dat" \
        "$data/$arch-check-peak.dat" | awk '{ printf "| %s | %.1f | %.1f | %d | %d |\n", $1, $2, $4, $6, $8 }'
    fi
    if [ -f "$report/figures-$arch.txt" ]; then
      echo
      echo '```'
      cat "$report/figures-$arch.txt"
      echo '```'
    fi
  } >>"$md"
done

echo "bench report: $md"
