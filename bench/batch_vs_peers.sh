#!/usr/bin/env bash
# Times whole batches of camera-sized photos through mirvo-image and through its peers doing
# the same job: fit into a 1000x1000 box with white padding, WebP quality 82 with sharp YUV,
# metadata stripped. Two cases: the 8 photos with 8 at once, and 48 photos (the 8 copied six
# times) with as many at once as the machine has cores.
#
#   bash bench/batch_vs_peers.sh [path/to/mirvo-image]
#
# The 8 source photos (6000x4000 noise-textured JPEGs of 7-9 MB) are made once with libvips and
# kept in bench/cache/. Wall, user and system time are GNU time's for the whole batch. Peak memory
# is GNU time's maximum resident set: for mirvo-image that is the whole batch (one process); for
# the peers it is their largest single process, so their total over the parallel processes is up
# to that many times the figure. Set PEERS="vips" to leave ImageMagick out.
set -eu

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/ci/mirvo-image}"
cache="$root/bench/cache/batch"
count=8
copies=6
cores="$(nproc)"
peers="${PEERS:-vips magick}"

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
many="$root/bench/cache/batch-$((count * copies))"
mkdir -p "$many"
for i in $(seq 1 "$count"); do
    for c in $(seq 1 "$copies"); do
        f="$many/photo-$i-$c.jpg"
        [ -s "$f" ] && cmp -s "$f" "$cache/photo-$i.jpg" || cp "$cache/photo-$i.jpg" "$f"
    done
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs a command under GNU time; prints "wall_s user_s system_s max_rss_kb".
measure() {
    local log="$work/time.log"
    /usr/bin/time -v -o "$log" "$@" >/dev/null || true
    local wall user sys rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    user=$(sed -n 's/.*User time (seconds): //p' "$log")
    sys=$(sed -n 's/.*System time (seconds): //p' "$log")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
    echo "$wall $user $sys $rss"
}

out_size() { find "$1" -name '*.webp' -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
out_count() { find "$1" -name '*.webp' 2>/dev/null | wc -l; }

# Each runner takes the source folder and the number at once; the outputs go to $work/<tool>.
run_mirvo() {
    rm -rf "$work/mirvo"
    measure "$bin" --preset woo --threads "$2" --in "$1" --out "$work/mirvo"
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
        _ "$1" "$2" "$work/vips"
}

magick_one() {
    "$magick" "$1" -auto-orient -resize 1000x1000 -background white -gravity center \
        -extent 1000x1000 -strip -quality 82 -define webp:use-sharp-yuv=true "$2"
}
export -f magick_one

run_magick() {
    rm -rf "$work/magick" && mkdir -p "$work/magick"
    measure bash -c 'ls "$1"/photo-*.jpg | xargs -P "$2" -I{} bash -c '\''magick_one "$1" "$2/$(basename "$1" .jpg).webp"'\'' _ {} "$3"' \
        _ "$1" "$2" "$work/magick"
}

# One case: every tool on the folder's photos, n at once, and a table of the figures.
run_case() {
    local dir=$1 n=$2 files in_bytes
    files=$(ls "$dir"/photo-*.jpg | wc -l)
    in_bytes=$(cat "$dir"/photo-*.jpg | wc -c)
    # One untimed read warms the page cache so every tool reads the sources from memory.
    cat "$dir"/photo-*.jpg >/dev/null
    printf '\n%d JPEGs 6000x4000 (%.1f MB in all), %d at once; load average %s\n' \
        "$files" "$(echo "$in_bytes / 1048576" | bc -l)" "$n" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%-14s %8s %8s %8s %13s %11s %9s\n' tool "wall s" "user s" "sys s" "peak RSS MB" \
        "output KB" "mirvo /"
    local m_wall="" tool label wall user sys rss
    for tool in mirvo $peers; do
        case $tool in
            mirvo) label=mirvo-image ;;
            vips) label=vipsthumbnail ;;
            magick) label=imagemagick ;;
            *) echo "unknown peer: $tool" >&2; continue ;;
        esac
        read -r wall user sys rss < <("run_$tool" "$dir" "$n")
        [ -n "$m_wall" ] || m_wall=$wall
        printf '%-14s %8.2f %8.2f %8.2f %13.0f %11.0f %9.2f\n' "$label" "$wall" "$user" "$sys" \
            "$(echo "$rss / 1024" | bc -l)" "$(echo "$(out_size "$work/$tool") / 1024" | bc -l)" \
            "$(echo "$m_wall / $wall" | bc -l)"
        local written
        written=$(out_count "$work/$tool")
        [ "$written" -eq "$files" ] || echo "warning: $label wrote $written of $files outputs" >&2
    done
}

run_case "$cache" "$count"
run_case "$many" "$cores"
