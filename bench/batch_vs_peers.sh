#!/usr/bin/env bash
# Times one whole batch of camera-sized photos through mirvo-image and through its peers doing
# the same job: fit into a 1000x1000 box with white padding, WebP quality 82 with sharp YUV,
# metadata stripped, 8 files at once.
#
#   bash bench/batch_vs_peers.sh [path/to/mirvo-image]
#
# The 8 source photos (6000x4000 noise-textured JPEGs of 7-9 MB) are made once with libvips and
# kept in bench/cache/. Peak memory is GNU time's maximum resident set: for mirvo-image that is the
# whole batch (one process); for the peers it is their largest single process, so their total for
# 8 parallel processes is up to 8 times that figure.
set -eu

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/ci/mirvo-image}"
cache="$root/bench/cache/batch"
count=8
jobs=8

# Debian's ImageMagick binary itself, so that no wrapper earlier in PATH is timed with it.
magick="$(command -v convert-im6.q16 || command -v convert || true)"
for tool in vips vipsthumbnail "$magick" /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: ${tool:-convert}" >&2; exit 1; }
done
export magick
[ -x "$bin" ] || { echo "no mirvo-image at $bin (build the ci preset or pass its path)" >&2; exit 1; }

make_photo() {
    local out=$1 seed=$2 tmp
    tmp="$(mktemp -d)"
    # Three noise planes around a skin-and-sky palette, a horizontal light gradient and a
    # slight blur: compresses like a sharp camera file rather than like flat colour.
    vips gaussnoise "$tmp/r.v" 6000 4000 --mean 128 --sigma 16 --seed "$seed"
    vips gaussnoise "$tmp/g.v" 6000 4000 --mean 112 --sigma 16 --seed "$((seed + 100))"
    vips gaussnoise "$tmp/b.v" 6000 4000 --mean 96 --sigma 16 --seed "$((seed + 200))"
    vips xyz "$tmp/xy.v" 6000 4000
    vips extract_band "$tmp/xy.v" "$tmp/x.v" 0
    vips linear "$tmp/x.v" "$tmp/light.v" 0.018 "$((seed * 3 % 20))"
    vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v"
    vips add "$tmp/rgb.v" "$tmp/light.v" "$tmp/lit.v"
    vips gaussblur "$tmp/lit.v" "$tmp/soft.v" 0.7
    vips cast "$tmp/soft.v" "$tmp/u8.v" uchar
    vips jpegsave "$tmp/u8.v" "$out.part" --Q 90
    mv "$out.part" "$out"
    rm -rf "$tmp"
}

mkdir -p "$cache"
for i in $(seq 1 "$count"); do
    f="$cache/photo-$i.jpg"
    [ -s "$f" ] || { echo "making $f" >&2; make_photo "$f" "$i"; }
done
in_bytes=$(cat "$cache"/photo-*.jpg | wc -c)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs a command under GNU time; prints "seconds max_rss_kb".
measure() {
    local log="$work/time.log"
    /usr/bin/time -v -o "$log" "$@" >/dev/null || true
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
    echo "$wall $rss"
}

out_size() { find "$1" -name '*.webp' -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }

run_mirvo() {
    rm -rf "$work/mirvo"
    measure "$bin" --preset woo --threads "$jobs" --in "$cache" --out "$work/mirvo"
}

vips_one() {
    local src=$1 dst=$2 tmp
    tmp="$dst.v"
    vipsthumbnail "$src" --size 1000x1000 -o "$tmp"
    vips gravity "$tmp" "$dst[Q=82,smart_subsample,strip]" centre 1000 1000 \
        --extend background --background 255
    rm -f "$tmp"
}
export -f vips_one

run_vips() {
    rm -rf "$work/vips" && mkdir -p "$work/vips"
    measure bash -c 'ls "$1"/photo-*.jpg | xargs -P "$2" -I{} bash -c '\''vips_one "$1" "$2/$(basename "$1" .jpg).webp"'\'' _ {} "$3"' \
        _ "$cache" "$jobs" "$work/vips"
}

magick_one() {
    "$magick" "$1" -auto-orient -resize 1000x1000 -background white -gravity center \
        -extent 1000x1000 -strip -quality 82 -define webp:use-sharp-yuv=true "$2"
}
export -f magick_one

run_magick() {
    rm -rf "$work/magick" && mkdir -p "$work/magick"
    measure bash -c 'ls "$1"/photo-*.jpg | xargs -P "$2" -I{} bash -c '\''magick_one "$1" "$2/$(basename "$1" .jpg).webp"'\'' _ {} "$3"' \
        _ "$cache" "$jobs" "$work/magick"
}

# One untimed run warms the page cache so every tool reads the sources from memory.
cat "$cache"/photo-*.jpg >/dev/null

read -r m_wall m_rss < <(run_mirvo)
m_out=$(out_size "$work/mirvo")
m_files=$(find "$work/mirvo" -name '*.webp' 2>/dev/null | wc -l)
read -r v_wall v_rss < <(run_vips)
v_out=$(out_size "$work/vips")
read -r i_wall i_rss < <(run_magick)
i_out=$(out_size "$work/magick")

printf 'sources: %d JPEGs 6000x4000, %.1f MB in all\n' "$count" "$(echo "$in_bytes / 1048576" | bc -l)"
printf '%-14s %9s %14s %12s\n' tool "wall s" "peak RSS MB" "output KB"
printf '%-14s %9.2f %14.0f %12.0f\n' mirvo-image "$m_wall" "$(echo "$m_rss / 1024" | bc -l)" "$(echo "$m_out / 1024" | bc -l)"
printf '%-14s %9.2f %14.0f %12.0f\n' vipsthumbnail "$v_wall" "$(echo "$v_rss / 1024" | bc -l)" "$(echo "$v_out / 1024" | bc -l)"
printf '%-14s %9.2f %14.0f %12.0f\n' imagemagick "$i_wall" "$(echo "$i_rss / 1024" | bc -l)" "$(echo "$i_out / 1024" | bc -l)"
printf 'mirvo-image / vipsthumbnail: %.2f\n' "$(echo "$m_wall / $v_wall" | bc -l)"
printf 'mirvo-image / imagemagick:   %.2f\n' "$(echo "$m_wall / $i_wall" | bc -l)"
[ "$m_files" -eq "$count" ] || echo "warning: mirvo-image wrote $m_files of $count outputs" >&2
