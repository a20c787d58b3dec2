export const FPS_CHOICES = [24, 30, 60, 120] as const
export const COUNTDOWN_CHOICES = [0, 3, 5, 10] as const
