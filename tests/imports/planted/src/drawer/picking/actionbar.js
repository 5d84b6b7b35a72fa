export const openActions = () => 0;
