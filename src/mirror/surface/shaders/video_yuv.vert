#version 440

layout(location = 0) in vec4 qt_VertexPosition;
layout(location = 1) in vec2 qt_VertexTexCoord;

layout(location = 0) out vec2 yCoord;
layout(location = 1) out vec2 cCoord;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 yuvToRgb;
    float qt_Opacity;
    // x, y: the picture's share of the luma and the chroma textures' widths (their rows may
    // carry the planes' padding); z: the last luma texel's centre, past which linear
    // filtering would blend in the padding.
    vec4 planeExtent;
};

out gl_PerVertex { vec4 gl_Position; };

void main()
{
    yCoord = vec2(qt_VertexTexCoord.x * planeExtent.x, qt_VertexTexCoord.y);
    cCoord = vec2(qt_VertexTexCoord.x * planeExtent.y, qt_VertexTexCoord.y);
    gl_Position = qt_Matrix * qt_VertexPosition;
}
