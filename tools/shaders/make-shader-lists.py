#!/usr/bin/env python3
"""Expands the shader sources under shaders/ into the entry list of every
embedded shader package: for each table slot or archive member, which
source, entry point, profile and switches make it. The packer
(zq-shaderpack) compiles and packs one list.

    make-shader-lists.py OUTPUT_DIR

Writes OUTPUT_DIR/<package>.list for each package below; a list whose text
is unchanged is left alone, so only the packages whose entries changed are
built again.

A list starts with "package <name> table <count>" or "package <name>
archive key|nokey", then one line per entry, fields separated by tabs:

    <slot> <member name> <profile> <entry point> <source> <NAME=VALUE ...>

The slot is the table index (archives: the member's order); "-" stands for
no member name (tables) or no switches; a table slot whose profile, entry
point and source are "-" has no code (size 0).
"""

import os
import sys

KINDS = range(7)          # pixel-shader kinds of the blend-mode table
LAYOUTS = range(8)        # batch vertex layouts
# Switch values are never negative: the compiler's preprocessor compares
# without sign.
BLEND_TEXTURES = (0, 1, 2, 3)  # none, cross-fade, border wipe, mask (blend-texture mode + 1)
MASK_CHANNELS = "argb"  # mask-channel variants, in the order the back ends create them


class Package:
    def __init__(self, name, form, extra):
        self.name = name
        self.head = "package %s %s %s" % (name, form, extra)
        self.entries = []

    def add(self, member, profile, entry, source, **switches):
        macros = " ".join("%s=%s" % (k, v) for k, v in switches.items()) or "-"
        self.entries.append((member or "-", profile, entry, source, macros))

    def empty(self):
        """A table slot left without code (size 0)."""
        self.entries.append(("-", "-", "-", "-", "-"))

    def text(self):
        lines = [self.head]
        for slot, (member, profile, entry, source, macros) in enumerate(self.entries):
            lines.append("\t".join((str(slot), member, profile, entry, source, macros)))
        return "\n".join(lines) + "\n"


def normal_2d_switches(kind, textured, blend, ignore_color, ignore_alpha, last):
    return dict(ZQ_KIND=kind, ZQ_TEXTURED=textured, ZQ_BLEND_TEXTURE=blend,
                ZQ_IGNORE_COLOR=ignore_color, ZQ_IGNORE_ALPHA=ignore_alpha, **last)


def d3d11_base():
    """259 entries: batch vertex shaders, 2D pixel shaders, masks, blit."""
    p = Package("D3D11Base", "table", 259)
    for layout in LAYOUTS:
        p.add(None, "vs_4_0", "main", "d3d11/Batch2D.vs.hlsl", ZQ_LAYOUT=layout)
    # Untextured: kind x 2 + alpha-test variant.
    for kind in KINDS:
        for variant in (0, 1):
            p.add(None, "ps_4_0", "main", "d3d11/Normal2D.ps.hlsl",
                  **normal_2d_switches(kind, 0, 0, 0, 0, dict(ZQ_ALPHA_TEST=variant)))
    # Textured: four groups of kind x 8 + 4 ignore colour + 2 ignore alpha + variant.
    for blend in BLEND_TEXTURES:
        for kind in KINDS:
            for ignore_color in (0, 1):
                for ignore_alpha in (0, 1):
                    for variant in (0, 1):
                        p.add(None, "ps_4_0", "main", "d3d11/Normal2D.ps.hlsl",
                              **normal_2d_switches(kind, 1, blend, ignore_color, ignore_alpha,
                                                   dict(ZQ_ALPHA_TEST=variant)))
    # The mask, the reversed mask, then their four channel variants each.
    p.add(None, "ps_4_0", "MaskPS", "d3d11/Blit.hlsl", ZQ_MASK_CHANNEL=0, ZQ_MASK_REVERSE=0)
    p.add(None, "ps_4_0", "MaskPS", "d3d11/Blit.hlsl", ZQ_MASK_CHANNEL=0, ZQ_MASK_REVERSE=1)
    for reverse in (0, 1):
        for channel in range(4):
            p.add(None, "ps_4_0", "MaskPS", "d3d11/Blit.hlsl", ZQ_MASK_CHANNEL=channel + 1, ZQ_MASK_REVERSE=reverse)
    p.add(None, "vs_4_0", "BlitVS", "d3d11/Blit.hlsl", ZQ_COORDS=2)
    p.add(None, "vs_4_0", "BlitVS", "d3d11/Blit.hlsl", ZQ_COORDS=8)
    p.add(None, "ps_4_0", "BlitPS", "d3d11/Blit.hlsl")
    assert len(p.entries) == 259
    return p


def light_sequences(values, slots):
    """The non-increasing sequences of slots values below values, in the
    order of nested loops with the first slot outermost: the numbering of
    the light-combination tables."""
    def walk(prefix, limit):
        if len(prefix) == slots:
            yield tuple(prefix)
            return
        for v in range(limit + 1):
            yield from walk(prefix + [v], v)
    return list(walk([], values - 1))


SIX_LIGHTS = light_sequences(4, 6)        # 84: types 0 none, 1 point, 2 spot, 3 directional
THREE_LIGHTS = light_sequences(4, 3)      # 20
THREE_LIGHT_CLASSES = light_sequences(3, 3)  # 10: 0 none, 1 point or spot, 2 directional
FOG_MODES = range(4)
SHADOWS = (0, 1)
VARIANTS = (0, 1)


def lit_pixel_shaders(p, source, path, sequences, switch, has_code):
    """The lit pixel shaders of one path, 2 x ((combination + count x
    shadow) x 7 + kind) + variant, the combination's digits passed as
    switch0, switch1, ...; a combination without code leaves its slots
    empty."""
    for shadow in SHADOWS:
        for digits in sequences:
            for kind in KINDS:
                for variant in VARIANTS:
                    if not has_code(digits):
                        p.empty()
                        continue
                    p.add(None, "ps_4_0", "main", source, ZQ_PATH=path, ZQ_SHADOW=shadow, ZQ_KIND=kind,
                          ZQ_ALPHA_TEST=variant, **{"%s%d" % (switch, i): d for i, d in enumerate(digits)})


def d3d11_normal_3d():
    """2822 entries: the vertex and pixel shaders of 3D ordinary drawing,
    per-pixel-lit, shadow-map drawing, unlit and vertex-lit."""
    p = Package("D3D11Normal3D", "table", 2822)
    vs, ps = "d3d11/Normal3D.vs.hlsl", "d3d11/Normal3D.ps.hlsl"
    # Per-pixel-lit vertex shaders: fog + 4 x shadow.
    for shadow in SHADOWS:
        for fog in FOG_MODES:
            p.add(None, "vs_4_0", "main", vs, ZQ_PATH=2, ZQ_FOG_MODE=fog, ZQ_SHADOW=shadow)
    # Per-pixel-lit pixel shaders: 2 x ((six-light combination + 84 x shadow)
    # x 7 + kind) + variant. The per-pixel path is taken only with four or
    # more lights, so the combinations of up to three stay empty.
    lit_pixel_shaders(p, ps, 2, SIX_LIGHTS, "ZQ_LIGHT", lambda lights: lights[3] != 0)
    # Shadow-map drawing vertex shaders: only the first is used.
    p.add(None, "vs_4_0", "main", vs, ZQ_PATH=3)
    p.empty()
    # Unlit vertex shaders: fog.
    for fog in FOG_MODES:
        p.add(None, "vs_4_0", "main", vs, ZQ_PATH=0, ZQ_FOG_MODE=fog)
    # Vertex-lit vertex shaders: 20 x (fog + 4 x shadow) + three-light combination.
    for shadow in SHADOWS:
        for fog in FOG_MODES:
            for lights in THREE_LIGHTS:
                p.add(None, "vs_4_0", "main", vs, ZQ_PATH=1, ZQ_FOG_MODE=fog, ZQ_SHADOW=shadow,
                      **{"ZQ_LIGHT%d" % i: t for i, t in enumerate(lights)})
    # Shadow-map drawing pixel shaders: variant.
    for variant in VARIANTS:
        p.add(None, "ps_4_0", "main", ps, ZQ_PATH=3, ZQ_ALPHA_TEST=variant)
    # Unlit pixel shaders: kind x 2 + variant.
    for kind in KINDS:
        for variant in VARIANTS:
            p.add(None, "ps_4_0", "main", ps, ZQ_PATH=0, ZQ_KIND=kind, ZQ_ALPHA_TEST=variant)
    # Vertex-lit pixel shaders: 2 x ((class combination + 10 x shadow) x 7 +
    # kind) + variant.
    lit_pixel_shaders(p, ps, 1, THREE_LIGHT_CLASSES, "ZQ_CLASS", lambda classes: True)
    assert len(SIX_LIGHTS) == 84 and len(THREE_LIGHTS) == 20 and len(THREE_LIGHT_CLASSES) == 10
    assert len(p.entries) == 2822
    return p


SKINS = range(3)          # model skinning classes: rigid, four weights, eight weights
TANGENTS = (0, 1)
SECOND_TEXTURES = range(5)  # 0 one texture, else the second texture's blend mode + 1


def d3d11_model():
    """2476 entries in 18 groups: the model shaders. Each group is indexed
    as the model draw chooses from it; a switch that an entry's code does
    not read is left out, so equal entries are compiled once."""
    p = Package("D3D11Model", "table", 2476)
    vs, ps = "d3d11/ZqModel.vs.hlsl", "d3d11/ZqModel.ps.hlsl"

    def vertex(path, skin, tangent, fog=0, shadow=0, lights=()):
        p.add(None, "vs_4_0", "main", vs, ZQ_PATH=path, ZQ_SKIN=skin, ZQ_TANGENT=tangent, ZQ_FOG_MODE=fog,
              ZQ_SHADOW=shadow, **{"ZQ_LIGHT%d" % i: t for i, t in enumerate(lights)})

    def vertex_group(path, shadows=(0,), fogs=(0,), light_sets=((),)):
        """A group of vertex shaders of one path, indexed by shadow, skin,
        tangent, fog and three-light combination in that order."""
        for shadow in shadows:
            for skin in SKINS:
                for tangent in TANGENTS:
                    for fog in fogs:
                        for lights in light_sets:
                            vertex(path, skin, tangent, fog, shadow, lights)

    def pixel(path, variant, **switches):
        p.add(None, "ps_4_0", "main", ps, ZQ_PATH=path, ZQ_ALPHA_TEST=variant, **switches)

    def toon_switches(toon, gradation_multiply=0, specular_gradation=0, sphere=0):
        return dict(ZQ_TOON=toon, ZQ_GRADATION_MULTIPLY=1 if toon == 2 else gradation_multiply,
                    ZQ_SPECULAR_GRADATION=specular_gradation, ZQ_SPHERE=sphere)

    def lit_pixel_groups(shaders, reads_tangent):
        """The three groups of a lit path's pixel shaders, each entry (or
        run of entries) made by shaders(shadow, switches): toon type 1 by
        shadow, diffuse gradation mode 2, specular gradation mode 1 and
        tangent; toon type 2 by shadow and sphere; non-toon by shadow,
        second texture and tangent. The tangent is a switch only where the
        path reads a normal map."""
        def tangent_switch(tangent):
            return dict(ZQ_TANGENT=tangent) if reads_tangent else {}
        for shadow in SHADOWS:
            for multiply in (0, 1):
                for specular in (0, 1):
                    for tangent in TANGENTS:
                        shaders(shadow, dict(tangent_switch(tangent), **toon_switches(1, multiply, specular)))
        for shadow in SHADOWS:
            for sphere in range(3):
                shaders(shadow, toon_switches(2, sphere=sphere))
        for shadow in SHADOWS:
            for second in SECOND_TEXTURES:
                for tangent in TANGENTS:
                    shaders(shadow, dict(ZQ_SECOND=second, **tangent_switch(tangent)))

    # G0: two pixel shaders the model draw does not choose.
    p.empty()
    p.empty()
    # G1: per-pixel-lit vertex shaders, 24 shadow + 8 skin + 4 tangent + fog.
    vertex_group(2, SHADOWS, FOG_MODES)
    # Per-pixel-lit pixel shaders end in 2 (lights - 1) + variant; the
    # per-pixel path is taken only with four or more lights.
    def per_pixel(shadow, variant_switches):
        for lights in range(1, 7):
            for variant in VARIANTS:
                if lights <= 3:
                    p.empty()
                else:
                    pixel(2, variant, ZQ_SHADOW=shadow, ZQ_LIGHT_COUNT=lights, **variant_switches)
    # G2: toon type 1, 96 shadow + 48 (diffuse gradation mode 2) + 24
    # (specular gradation mode 1) + 12 tangent + ...
    # G3: toon type 2, 36 shadow + 12 sphere + ...
    # G4: non-toon, 120 shadow + 24 second texture + 12 tangent + ...
    lit_pixel_groups(per_pixel, True)
    # G5: the special shading types 3-8, 2 type + variant.
    for shading in range(9):
        for variant in VARIANTS:
            if shading < 3:
                p.empty()
            else:
                pixel(5, variant, ZQ_SHADING=shading)
    # G6: outline vertex shaders while drawing a shadow map, 2 skin + tangent.
    vertex_group(5)
    # G7: outline vertex shaders, 8 skin + 4 tangent + fog.
    vertex_group(4, fogs=FOG_MODES)
    # G8: shadow-map drawing vertex shaders, 2 skin + tangent.
    vertex_group(3)
    # G9: unlit vertex shaders, 8 skin + 4 tangent + fog.
    vertex_group(0, fogs=FOG_MODES)
    # G10: vertex-lit vertex shaders, 480 shadow + 160 skin + 80 tangent +
    # 20 fog + three-light combination.
    vertex_group(1, SHADOWS, FOG_MODES, THREE_LIGHTS)
    # G11: toon shadow-map drawing pixel shaders: type 1 at variant + 2
    # (diffuse gradation mode 2), type 2 at 12 + 4 sphere + variant. They
    # write the depth as the non-toon ones do.
    for slot in range(24):
        variant = slot % 2
        if slot < 4 or (slot >= 12 and slot % 4 < 2):
            pixel(3, variant)
        else:
            p.empty()
    # G12: shadow-map drawing pixel shaders, variant.
    for variant in VARIANTS:
        pixel(3, variant)
    # G13: unlit toon pixel shaders: type 1 at variant + 2 (diffuse
    # gradation mode 2), type 2 at 4 + variant.
    for multiply in (0, 1):
        for variant in VARIANTS:
            pixel(0, variant, **toon_switches(1, multiply))
    for variant in VARIANTS:
        pixel(0, variant, **toon_switches(2))
    p.empty()
    p.empty()
    # G14: unlit non-toon pixel shaders, 2 second texture + variant.
    for second in SECOND_TEXTURES:
        for variant in VARIANTS:
            pixel(0, variant, ZQ_SECOND=second)
    # Vertex-lit pixel shaders end in 2 class combination + variant.
    def vertex_lit(shadow, switches):
        for classes in THREE_LIGHT_CLASSES:
            for variant in VARIANTS:
                pixel(1, variant, ZQ_SHADOW=shadow, **{"ZQ_CLASS%d" % i: c for i, c in enumerate(classes)},
                      **switches)
    # G15: toon type 1, 160 shadow + 80 (diffuse gradation mode 2) + 40
    # (specular gradation mode 1) + 20 tangent + ...; the vertex-lit path
    # reads no normal map, so the tangent halves are equal.
    # G16: toon type 2, 60 shadow + 20 sphere + ...
    # G17: non-toon, 200 shadow + 40 second texture + 20 tangent + ...
    lit_pixel_groups(vertex_lit, False)
    assert len(p.entries) == 2476
    return p


def channel_mix(name, profile, d3d11):
    """512 entries: (((R x 4 + G) x 4 + B) x 4 + A) x 2 + pma."""
    p = Package(name, "table", 512)
    for r in range(4):
        for g in range(4):
            for b in range(4):
                for a in range(4):
                    for pma in (0, 1):
                        p.add(None, profile, "main", "common/ChannelMix.ps.hlsl", ZQ_D3D11=d3d11,
                              ZQ_MIX_R=r, ZQ_MIX_G=g, ZQ_MIX_B=b, ZQ_MIX_A=a, ZQ_MIX_PMA=pma)
    return p


def d3d9_base():
    """248 named members: the 2D vertex shader, 2D pixel shaders, masks."""
    p = Package("D3D9Base", "archive", "key")
    p.add("Base2DVertexShader.vso", "vs_2_0", "Base2DVS", "d3d9/Base2D.hlsl")
    for kind in KINDS:
        for alpha_channel in (0, 1):
            p.add("ps_nonetex_type%d_ach%d.pso" % (kind, alpha_channel), "ps_2_0", "Normal2DPS",
                  "d3d9/Base2D.hlsl",
                  **normal_2d_switches(kind, 0, 0, 0, 0, dict(ZQ_ALPHA_CHANNEL=alpha_channel)))
    for b, blend in enumerate(BLEND_TEXTURES):
        for kind in KINDS:
            for ignore_color in (0, 1):
                for ignore_alpha in (0, 1):
                    for alpha_channel in (0, 1):
                        p.add("ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso"
                              % (b, kind, ignore_color, ignore_alpha, alpha_channel),
                              "ps_2_0", "Normal2DPS", "d3d9/Base2D.hlsl",
                              **normal_2d_switches(kind, 1, blend, ignore_color, ignore_alpha,
                                                   dict(ZQ_ALPHA_CHANNEL=alpha_channel)))
    p.add("ps_mask_blend.pso", "ps_2_0", "MaskBlendPS", "d3d9/Base2D.hlsl", ZQ_MASK_CHANNEL=0, ZQ_MASK_REVERSE=0)
    for channel, letter in enumerate(MASK_CHANNELS):
        for reverse in (0, 1):
            p.add("ps_mask_blend_use_grhandle_ch%s%s.pso" % (letter, "_reverse" if reverse else ""),
                  "ps_2_0", "MaskBlendPS", "d3d9/Base2D.hlsl", ZQ_MASK_CHANNEL=channel + 1, ZQ_MASK_REVERSE=reverse)
    assert len(p.entries) == 248
    return p


BLEND_NAMES = ["Normal", None, "Multiple", "Difference", "Add", "Screen", "Overlay", "Dodge", "Burn", "Darken",
               "Lighten", "SoftLight", "HardLight", "Exclusion", "Normal_AlphaCh", "Add_AlphaCh", "Multiple_AOnly"]
CHANNEL_LETTERS = "RGBA"
F = dict(MONO=1, GAUSS=2, DOWNSCALE=3, BRIGHTCLIP=4, BRIGHTNESSSCALE=5, HSB=6, INVERT=7, LEVEL=8, TWOCOLOR=9,
         GRADIENTMAP=10, REPLACEMENT=11, PREMULTIPLIEDALPHA=12, INTERPOLATEDALPHA=13, YUV=14, BICUBIC=15,
         LANCZOS3=16, SSAO=17, FLOATCOLORSCALE=18, BLEND=19, MIX=20)
PMA_SUFFIX = ("", "_PMA")


def filters(name, d3d11):
    """The image filters' archive: the pass shaders by member name, in the
    order of the filter and blend name tables, then the named channel
    mixes; Direct3D 9 also carries an unused vertex shader and an empty
    text member."""
    ps = "ps_4_0" if d3d11 else "ps_2_0"
    # Direct3D 9 members whose arithmetic outgrows shader model 2.0.
    sm3 = "ps_4_0" if d3d11 else "ps_3_0"
    p = Package(name, "archive", "nokey")
    source = "common/Filter.ps.hlsl"

    def add(member, filter_kind, profile=ps, **switches):
        p.add(member, profile, "main", source, ZQ_D3D11=1 if d3d11 else 0, ZQ_FILTER=F[filter_kind], **switches)

    def add_twins(stem, filter_kind, sm3_twin=False, **switches):
        for pma in (0, 1):
            add("%s%s.pso" % (stem, PMA_SUFFIX[pma]), filter_kind,
                sm3 if sm3_twin and pma else ps, ZQ_PMA=pma, **switches)

    add("Mono.pso", "MONO")
    for taps, pixels in ((4, 8), (8, 16), (16, 32)):
        add("Gauss_%02dPixel_PS.pso" % pixels, "GAUSS", ZQ_TAPS=taps)
    for taps, divisor in ((1, 2), (4, 4), (16, 8)):
        add("DownScaleX%d.pso" % divisor, "DOWNSCALE", ZQ_TAPS=taps)
    for greater in (0, 1):
        for fill in (0, 1):
            add_twins("BrightClip%s%s" % ("Fill" if fill else "", "Greater" if greater else "Less"), "BRIGHTCLIP",
                      ZQ_FILL=fill, ZQ_GREATER=greater)
    add_twins("BrightnessScale", "BRIGHTNESSSCALE", sm3_twin=True)
    if d3d11:
        add_twins("Hsb_HSB_BASE", "HSB", ZQ_HSB_STAGE=0, ZQ_HLOCK=0)
        add_twins("Hsb_HSB_HLOCK", "HSB", ZQ_HSB_STAGE=0, ZQ_HLOCK=1)
    else:
        add_twins("Hsb_RGB_TO_HSB", "HSB", sm3_twin=True, ZQ_HSB_STAGE=1, ZQ_HLOCK=0)
        add_twins("Hsb_HSB_TO_RGB", "HSB", ZQ_HSB_STAGE=2, ZQ_HLOCK=0)
        add_twins("Hsb_HSB_HLOCK", "HSB", sm3_twin=True, ZQ_HSB_STAGE=0, ZQ_HLOCK=1)
    add_twins("Invert", "INVERT")
    add_twins("Level", "LEVEL")
    add_twins("TwoColor", "TWOCOLOR")
    add_twins("GradientMap", "GRADIENTMAP", ZQ_REVERSE=0)
    add_twins("GradientMapRev", "GRADIENTMAP", ZQ_REVERSE=1)
    add_twins("Replacement", "REPLACEMENT")
    add("PremultipliedAlpha.pso", "PREMULTIPLIEDALPHA")
    add("InterpolatedAlpha.pso", "INTERPOLATEDALPHA")
    for rra in (0, 1):
        for uv in (0, 1):
            add("Y2uv%dToRgb%s.pso" % (2 - uv, "_RRA" if rra else ""), "YUV", ZQ_UV_GRAPH=uv, ZQ_RRA=rra)
    add("Bicubic.pso", "BICUBIC", sm3)
    add("Lanczos3.pso", "LANCZOS3", sm3)
    if d3d11:
        for ssao_pass, member in enumerate(("SSAO.pso", "SSAO_Blur.pso", "SSAO_MIX.pso")):
            add(member, "SSAO", ZQ_SSAO_PASS=ssao_pass)
        add("FloatColorScale.pso", "FLOATCOLORSCALE")
    for pma in (0, 1):
        for blend, stem in enumerate(BLEND_NAMES):
            if stem is not None:
                add("BasBF_%s%s.pso" % (stem, PMA_SUFFIX[pma]), "BLEND",
                    sm3 if pma and stem == "SoftLight" else ps, ZQ_PMA=pma, ZQ_BLEND=blend)
    for pma in (0, 1):
        add("BasBF_Mask%s.pso" % PMA_SUFFIX[pma], "BLEND", ZQ_PMA=pma, ZQ_BLEND=34)
    for pma in (0, 1):
        add("RGBAMix_Base%s.pso" % PMA_SUFFIX[pma], "MIX", sm3, ZQ_PMA=pma,
            ZQ_MIX_GENERAL=1)
    # Named mixes: the source's own R, G, B with A from the blend image,
    # then one common source channel for R, G, B with A from the blend.
    named = [(0, 1, 2, a) for a in range(4)] + [(c, c, c, a) for c in range(3) for a in range(4)]
    for r, g, b, a in named:
        for pma in (0, 1):
            add("RGBAMix_S%sS%sS%sB%s%s.pso" % (CHANNEL_LETTERS[r], CHANNEL_LETTERS[g], CHANNEL_LETTERS[b],
                                                CHANNEL_LETTERS[a], PMA_SUFFIX[pma]),
                "MIX", ZQ_PMA=pma, ZQ_MIX_GENERAL=0, ZQ_MIX_R=r, ZQ_MIX_G=g, ZQ_MIX_B=b, ZQ_MIX_A=a)
    if not d3d11:
        p.add("BrightClip.vso", "vs_2_0", "PassThroughVS", source, ZQ_D3D11=0, ZQ_FILTER=0)
        p.add("Dummy.txt", "-", "-", "-")
    assert len(p.entries) == 113, len(p.entries)
    return p


def live2d(name, d3d11):
    vs, ps = ("vs_4_0", "ps_4_0") if d3d11 else ("vs_3_0", "ps_3_0")
    p = Package(name, "archive", "nokey")
    members = [
        ("Live2DShader_PixelMasked.pso", ps, "PixelMasked", dict(ZQ_INVERTED=0, ZQ_PREMULT=0)),
        ("Live2DShader_PixelMaskedInverted.pso", ps, "PixelMasked", dict(ZQ_INVERTED=1, ZQ_PREMULT=0)),
        ("Live2DShader_PixelMaskedInvertedPremult.pso", ps, "PixelMasked", dict(ZQ_INVERTED=1, ZQ_PREMULT=1)),
        ("Live2DShader_PixelMaskedPremult.pso", ps, "PixelMasked", dict(ZQ_INVERTED=0, ZQ_PREMULT=1)),
        ("Live2DShader_PixelNormal.pso", ps, "PixelNormal", dict(ZQ_PREMULT=0)),
        ("Live2DShader_PixelNormalPremult.pso", ps, "PixelNormal", dict(ZQ_PREMULT=1)),
        ("Live2DShader_PixelSetupMask.pso", ps, "PixelSetupMask", {}),
        ("Live2DShader_VertMasked.vso", vs, "VertMasked", {}),
        ("Live2DShader_VertNormal.vso", vs, "VertNormal", {}),
        ("Live2DShader_VertSetupMask.vso", vs, "VertSetupMask", {}),
    ]
    for member, profile, entry, switches in members:
        p.add(member, profile, entry, "live2d/Live2D.hlsl", ZQ_D3D11=d3d11, **switches)
    return p


PACKAGES = [
    d3d11_base(),
    channel_mix("D3D11Mix", "ps_4_0", 1),
    filters("D3D11Filter", True),
    d3d9_base(),
    channel_mix("D3D9Mix", "ps_2_0", 0),
    filters("D3D9Filter", False),
    live2d("Live2DD3D11", 1),
    live2d("Live2DD3D9", 0),
    d3d11_normal_3d(),
    d3d11_model(),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for package in PACKAGES:
        path = os.path.join(out, package.name + ".list")
        text = package.text()
        try:
            with open(path) as f:
                if f.read() == text:
                    continue
        except FileNotFoundError:
            pass
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)


if __name__ == "__main__":
    main()
