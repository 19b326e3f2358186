#!/usr/bin/env bash
# Prints the figures of the bad input campaign that the campaign tests wrote, one line per part
# of a stage, and their total.   usage: campaign_figures.sh FIGURES_FOLDER
folder=$1
ls "$folder"/*.txt >/dev/null 2>&1 || exit 0
echo "Bad input campaign:"
cat "$folder"/*.txt
cat "$folder"/*.txt | awk -F': ' '
  { n = split($2, parts, ", ")
    for (i = 1; i <= n; i++) {
      k = parts[i]; sub(/ [0-9]+$/, "", k)
      v = parts[i]; sub(/.* /, "", v)
      if (!(k in sum)) order[++count] = k
      sum[k] += v } }
  END { line = "total: "
        for (i = 1; i <= count; i++) line = line (i > 1 ? ", " : "") order[i] " " sum[order[i]]
        print line }'
