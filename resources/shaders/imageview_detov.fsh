// Overexposure highlighting of the live picture: a texel with any colour channel at 0.95 or
// more turns opaque red.
#ifndef GL_ES
#define lowp
#endif
uniform sampler2D tex_sampler;
varying lowp vec4 colorVarying;
varying vec2 coord;

void main()
{
    lowp vec4 t = texture2D(tex_sampler, coord);
    if (t.r >= 0.95 || t.g >= 0.95 || t.b >= 0.95)
        t = vec4(1.0, 0.0, 0.0, 1.0);
    gl_FragColor = colorVarying * t;
}
