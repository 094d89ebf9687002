#!/bin/bash
# Makes the movie tests' files in the given directory with the host's ffmpeg.
#
# Every picture is the same test pattern: the top two thirds are four
# vertical bars, (200,40,40), (40,200,40), (40,40,200) and (128,128,128);
# the bottom third is eight blocks that spell the frame number in binary,
# bit 0 at the left, white for 1 and black for 0.
#   pattern.ogv    320 x 240, 30 fps, 60 frames, 4:2:0, a keyframe every 12
#                  frames, with a Vorbis sound track (a 440 Hz tone)
#   pattern422.ogv 160 x 120, 4:2:2, 12 frames, a keyframe every 5 frames
#   odd.ogv        100 x 60 (coded 112 x 64), 6 frames
#   small.ogv      64 x 48, 16 frames, a keyframe every 4, with sound: the
#                  base of the damaged files
#   tone.ogg       Vorbis only
#   tonemovie.ogv  64 x 48, 36 frames, with 1.2 s of a 440 Hz tone of
#                  peak 8000 as its sound track (found in the null sink's
#                  recording)
#   pattern.avi    320 x 240, 30 frames, Motion JPEG in AVI: for the
#                  platform decoders
#   pattern.mp4    the same frames as H.264 in MP4 with an AAC sound track,
#   pattern.wmv    and as Windows Media Video 8 in ASF with a Windows Media
#                  Audio 2 sound track: what Windows plays and Wine plays
#                  through the host's GStreamer plug-ins
set -euo pipefail
cd "$1"

bar() { # channel value of bar 0..3 for r, g or b
  local mine=$1
  echo "if(eq(floor(X*4/W),$mine),200,if(eq(floor(X*4/W),3),128,40))"
}
bits="if(bitand(N,pow(2,floor(X*8/W))),255,0)"
pattern="format=rgb24,geq=r='if(lt(Y,H*2/3),$(bar 0),$bits)':g='if(lt(Y,H*2/3),$(bar 1),$bits)':b='if(lt(Y,H*2/3),$(bar 2),$bits)'"

movie() { # name size frames keyframe-interval pixel-format with-sound
  local name=$1 size=$2 frames=$3 gop=$4 format=$5 sound=$6
  local audio=() length=$((frames * 1000 / 30 + 1))ms
  if [ "$sound" = 1 ]; then
    audio=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$length" -c:a libvorbis -q:a 2)
  fi
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=black:s=$size:r=30:d=$length,$pattern" "${audio[@]}" \
    -frames:v "$frames" -c:v libtheora -q:v 8 -g "$gop" -pix_fmt "$format" "$name.tmp.ogv"
  mv "$name.tmp.ogv" "$name"
}

movie pattern.ogv 320x240 60 12 yuv420p 1
movie pattern422.ogv 160x120 12 5 yuv422p 0
movie odd.ogv 100x60 6 6 yuv420p 0
movie small.ogv 64x48 16 4 yuv420p 1
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5" \
  -c:a libvorbis tone.tmp.ogg
mv tone.tmp.ogg tone.ogg

ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=black:s=64x48:r=30:d=1.2,$pattern" \
  -f lavfi -i "aevalsrc=0.2441*sin(2*PI*440*t)|0.2441*sin(2*PI*440*t):s=44100:d=1.2" \
  -frames:v 36 -c:v libtheora -q:v 8 -g 12 -pix_fmt yuv420p -c:a libvorbis -q:a 6 tonemovie.tmp.ogv
mv tonemovie.tmp.ogv tonemovie.ogv
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=black:s=320x240:r=30:d=1.1,$pattern" \
  -frames:v 30 -c:v mjpeg -q:v 2 -pix_fmt yuvj420p pattern.tmp.avi
mv pattern.tmp.avi pattern.avi
platform() { # name video-codec audio-codec extra...
  local name=$1 video=$2 audio=$3
  shift 3
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=black:s=320x240:r=30:d=1.1,$pattern" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1.1" \
    -frames:v 30 -c:v "$video" -pix_fmt yuv420p "$@" -c:a "$audio" -shortest "$name.tmp"
  mv "$name.tmp" "$name"
}
platform pattern.mp4 libx264 aac -f mp4 -g 10 -crf 16
platform pattern.wmv wmv2 wmav2 -f asf -q:v 2
